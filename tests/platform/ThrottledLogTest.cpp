#include "platform/ThrottledLog.h"

#include <gtest/gtest.h>

#include <string>

namespace ky {
namespace {

// A burst gives one line a second; what was left out is counted on the
// next line written, and a quiet log writes the next line at once.
TEST(ThrottledLog, OneLineASecondWithTheLeftOutCounted) {
  ThrottledLog log;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(log.Write("no descriptor", 5000));
  for (uint64_t at = 5001; at < 6000; at += 100) EXPECT_FALSE(log.Write("no descriptor", at));
  EXPECT_TRUE(log.Write("no descriptor", 6000));
  EXPECT_FALSE(log.Write("no descriptor", 6999));
  EXPECT_TRUE(log.Write("no descriptor", 60000));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "no descriptor\n"
            "no descriptor (10 more like it not shown)\n"
            "no descriptor (1 more like it not shown)\n");
}

// Each log keeps its own second: one kind of failure does not silence
// another.
TEST(ThrottledLog, EachLogCountsApart) {
  ThrottledLog accepts, writes;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(accepts.Write("accept", 100));
  EXPECT_TRUE(writes.Write("write", 100));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "accept\nwrite\n");
}

}  // namespace
}  // namespace ky
