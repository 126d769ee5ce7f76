// Totals added to by many threads at once: nothing lost, and a reader that
// reads meanwhile never sees a total go down.
#include "platform/ShardedCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace ky {
namespace {

TEST(ShardedCounter, ManyAddersLoseNothingAndTheTotalNeverFalls) {
  constexpr int kThreads = 20;  // more than the slots: some threads share one
  constexpr uint64_t kAdds = 20000;
  ShardedCounter counter;
  std::atomic<bool> done{false};
  bool fell = false;
  std::thread reader([&] {
    uint64_t last = 0;
    while (!done.load()) {
      const uint64_t now = counter.Total();
      fell = fell || now < last;
      last = now;
    }
  });
  std::vector<std::thread> adders;
  for (int t = 0; t < kThreads; ++t) {
    adders.emplace_back([&, t] {
      for (uint64_t i = 0; i < kAdds; ++i) counter.Add(static_cast<uint64_t>(t) + 1);
    });
  }
  for (std::thread& adder : adders) adder.join();
  done = true;
  reader.join();
  EXPECT_FALSE(fell);
  EXPECT_EQ(counter.Total(), kAdds * kThreads * (kThreads + 1) / 2);
}

}  // namespace
}  // namespace ky
