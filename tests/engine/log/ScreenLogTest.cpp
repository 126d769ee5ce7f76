#include "engine/log/ScreenLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/StringList.h"

namespace ky {
namespace {

TStringList Texts(const ScreenLogRead& read) {
  TStringList list;
  list.SetCommaText(read.Text);
  return list;
}

TEST(ScreenLog, KeepsTheNewest2001Lines) {
  ScreenLog log;
  log.SetEnabled(true);
  for (int i = 1; i <= 2002; ++i) log.Add("line" + std::to_string(i));
  EXPECT_EQ(log.Count(), 2001);
  const TStringList texts = Texts(log.GetText(0));
  ASSERT_EQ(texts.Count(), 2001);
  EXPECT_EQ(texts[0], "line2");
  EXPECT_EQ(texts[2000], "line2002");
}

TEST(ScreenLog, ReadsOnlyLinesNewerThanTheStamp) {
  ScreenLog log;
  log.SetEnabled(true);
  EXPECT_EQ(log.GetText(0).Text, "");
  log.Add("first");
  const ScreenLogRead afterFirst = log.GetText(0);
  EXPECT_EQ(afterFirst.Text, "first");
  EXPECT_GT(afterFirst.LastStamp, 0);
  // Added at once after the read: a stamp of its own, never shared.
  log.Add("second, with a comma");
  log.Add("third");
  const ScreenLogRead rest = log.GetText(afterFirst.LastStamp);
  EXPECT_EQ(rest.Text, "\"second, with a comma\",third");
  EXPECT_GT(rest.LastStamp, afterFirst.LastStamp);
  // Reading with the newest stamp: nothing, and the stamp stays.
  const ScreenLogRead none = log.GetText(rest.LastStamp);
  EXPECT_EQ(none.Text, "");
  EXPECT_EQ(none.LastStamp, rest.LastStamp);
  // Every line has its own stamp, so each read from a line's stamp gives
  // exactly the lines after it.
  for (int i = 0; i < 100; ++i) log.Add("x" + std::to_string(i));
  int64_t stamp = 0;
  int seen = 0;
  for (ScreenLogRead read = log.GetText(stamp); !read.Text.empty(); read = log.GetText(stamp)) {
    seen += Texts(read).Count();
    stamp = read.LastStamp;
    if (seen > 1000) break;
  }
  EXPECT_EQ(seen, 103);
}

TEST(ScreenLog, SwitchingOffEmptiesAndKeepsNothing) {
  ScreenLog log;
  log.Add("not kept while off");
  EXPECT_EQ(log.Count(), 0);
  log.SetEnabled(true);
  log.Add("a");
  log.Add("b");
  log.SetEnabled(false);
  EXPECT_EQ(log.Count(), 0);
  EXPECT_EQ(log.GetText(0).Text, "");
  log.SetEnabled(true);
  log.Add("c");
  EXPECT_EQ(log.GetText(0).Text, "c");
  log.Clear();
  EXPECT_EQ(log.GetText(0).Text, "");
}

// Writers on several threads while a reader follows with its stamps: the
// reader sees every line exactly once, in an order that keeps each
// writer's own order.
TEST(ScreenLog, ConcurrentWritersAndAReader) {
  ScreenLog log;
  log.SetEnabled(true);
  constexpr int kWriters = 4;
  constexpr int kLines = 400;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&log, w] {
      for (int i = 0; i < kLines; ++i) log.Add(std::to_string(w) + ":" + std::to_string(i));
    });
  }
  std::vector<int> next(kWriters, 0);
  int total = 0;
  int64_t stamp = 0;
  bool ordered = true;
  auto drain = [&] {
    const ScreenLogRead read = log.GetText(stamp);
    stamp = read.LastStamp;
    const TStringList texts = Texts(read);
    for (int i = 0; i < texts.Count(); ++i) {
      const std::string& text = texts[i];
      const int w = std::stoi(text.substr(0, text.find(':')));
      const int n = std::stoi(text.substr(text.find(':') + 1));
      if (n != next[static_cast<size_t>(w)]) ordered = false;
      next[static_cast<size_t>(w)] = n + 1;
      ++total;
    }
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (total < kWriters * kLines && std::chrono::steady_clock::now() < deadline) {
    drain();
    std::this_thread::yield();
  }
  for (std::thread& t : writers) t.join();
  drain();
  EXPECT_TRUE(ordered);
  EXPECT_EQ(total, kWriters * kLines);
}

}  // namespace
}  // namespace ky
