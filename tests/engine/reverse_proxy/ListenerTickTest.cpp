// The listener tick's pieces that need no running listener: the statistics
// list keeps five minutes of samples, and an echo's result reaches every
// server of the host as the ping value (4096 without a reply; a host that
// may not be pinged keeps 4097).
#include <gtest/gtest.h>

#include "common/StringList.h"
#include "engine/server/ListenerStatistics.h"
#include "engine/reverse_proxy/ReverseProxyServerPool.h"
#include "engine/reverse_proxy/ReverseProxyThread.h"
#include "platform/Ping.h"

namespace ky {
namespace {

TEST(ListenerStatistics, SixHundredTicksKeep301Lines) {
  ListenerStatistics statistics;
  for (int tick = 1; tick <= 600; ++tick) {
    statistics.AddBytes(static_cast<uint64_t>(tick));
    statistics.AddBytes(1);
    statistics.AddLine(tick % 7);
  }
  EXPECT_EQ(statistics.Count(), 301);
  const std::vector<std::string> all = FromCommaText(statistics.GetStatsSince(0));
  ASSERT_EQ(all.size(), 301u);
  // The oldest kept sample is tick 300; each has its own second's bytes.
  EXPECT_EQ(all.front(), std::to_string(300 % 7) + "*301");
  EXPECT_EQ(all.back(), std::to_string(600 % 7) + "*601");
  EXPECT_EQ(statistics.GetStatsSince(INT64_MAX), "");
}

TEST(ListenerStatistics, ReadsOnlyNewerSamples) {
  ListenerStatistics statistics;
  statistics.AddLine(1);
  statistics.AddBytes(10);
  const std::string before = statistics.GetStatsSince(0);
  EXPECT_EQ(before, "1*0");
  statistics.AddLine(2);
  const std::vector<std::string> both = FromCommaText(statistics.GetStatsSince(0));
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1], "2*10");
}

TEST(HealthPings, ResultsReachEveryServerOfTheHost) {
  ReverseProxyServerPool pool([](uint64_t) { return 0; });
  pool.SetServersData("127.0.0.1:8001/*50*4097*128*0*0", {});
  pool.SetServersData("127.0.0.1:8001/*50*4097*128*0*0,127.0.0.1:8002/*50*4097*128*0*0", {});
  pool.SetServersData(
      "127.0.0.1:8001/*50*4097*128*0*0,127.0.0.1:8002/*50*4097*128*0*0,10.9.9.9:8003/*50*4097*128*0*0", {});
  auto pings = [&] {
    std::vector<uint32_t> values;
    for (const auto& server : pool.Snapshot()->Servers) values.push_back(server->Health->Ping.load());
    return values;
  };
  ASSERT_EQ(pings(), (std::vector<uint32_t>{4097, 4097, 4097}));
  StorePingResult(pool, "10.9.9.9", kEchoNotAllowed);
  EXPECT_EQ(pings()[2], 4097u);
  StorePingResult(pool, "10.9.9.9", kEchoNoReply);
  EXPECT_EQ(pings()[2], 4096u);
  StorePingResult(pool, "127.0.0.1", 3);
  EXPECT_EQ(pings(), (std::vector<uint32_t>{3, 3, 4096}));
}

}  // namespace
}  // namespace ky
