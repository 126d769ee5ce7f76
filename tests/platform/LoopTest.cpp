#include "platform/Handle.h"
#include "platform/Loop.h"
#include "platform/Thread.h"

#include "LoopTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace ky {
namespace {

using test::RunFor;
using test::RunUntil;

TEST(Loop, ManySendersNoneLostFifoPerSender) {
  constexpr int kSenders = 8;
  constexpr int64_t kPerSender = 1000000;
  struct Counter : LoopThread {
    // Read by the test only after the thread has been joined.
    std::vector<int64_t> next = std::vector<int64_t>(kSenders, 0);
    int64_t outOfOrder = 0;
    int64_t received = 0;
    std::atomic<bool> all{false};
    void HandleThreadMessage(Message& m) override {
      if (m.second != next[m.first]) ++outOfOrder;
      next[m.first] = m.second + 1;
      if (++received == kSenders * kPerSender) all = true;
    }
  } counter;
  counter.Start();
  Loop& target = counter.GetLoop();
  HandleId targetId = counter.ThreadId();
  std::vector<std::thread> senders;
  std::atomic<int64_t> refused{0};
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (int64_t i = 0; i < kPerSender; ++i) {
        // Half the senders go through the id registry, half straight to the loop.
        bool ok = s % 2 < 9 ? target.PostLoopMessage(kMessageRangeHigh + 1, static_cast<uintptr_t>(s), i)
                             : PostMessage(targetId, kMessageRangeHigh + 1, static_cast<uintptr_t>(s), i);
        if (!ok) refused.fetch_add(1);
      }
    });
  }
  for (auto& t : senders) t.join();
  uint64_t deadline = MonotonicMs() + 20000;
  while (!counter.all && MonotonicMs() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  counter.Terminate();
  counter.WaitFor();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(counter.received, kSenders * kPerSender);
  EXPECT_EQ(counter.outOfOrder, 0);
  for (int s = 0; s < kSenders; ++s) EXPECT_EQ(counter.next[s], kPerSender);
}

// Batched posts wake their target only when the poster's turn ends: a lost
// wake-up leaves both sides waiting with no limit, so the ping-pong stalls.
TEST(Loop, BatchedPostsBetweenLoopsNeverLoseTheWakeUp) {
  constexpr int64_t kRounds = 20000;
  struct Side : LoopThread {
    HandleId peer = 0;
    std::atomic<int64_t> last{-1};
    void HandleThreadMessage(Message& m) override {
      last.store(m.second);
      // Several posts in one turn, each of which must arrive.
      if (m.second < kRounds && m.first == 1) {
        PostMessageBatched(peer, kMessageRangeHigh + 1, 0, m.second + 1);
        PostMessageBatched(peer, kMessageRangeHigh + 1, 1, m.second + 1);
      }
    }
  } a, b;
  a.Start();
  b.Start();
  a.peer = b.ThreadId();
  b.peer = a.ThreadId();
  // From a thread without a loop the post wakes its target at once.
  ASSERT_TRUE(PostMessageBatched(a.ThreadId(), kMessageRangeHigh + 1, 1, 0));
  uint64_t deadline = MonotonicMs() + 20000;
  while ((a.last.load() < kRounds && b.last.load() < kRounds) && MonotonicMs() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(std::max(a.last.load(), b.last.load()), kRounds);
  a.Terminate();
  b.Terminate();
  a.WaitFor();
  b.WaitFor();
}

TEST(Loop, PostFailsOnlyAfterEndAndQuitKeepsLaterMessages) {
  Loop loop;
  std::vector<uint32_t> seen;
  loop.SetThreadMessageHandler([&](Message& m) { seen.push_back(m.message); });
  EXPECT_TRUE(loop.PostLoopMessage(kMessageRangeHigh + 1));
  EXPECT_TRUE(loop.Quit());
  EXPECT_TRUE(loop.PostLoopMessage(kMessageRangeHigh + 2));
  loop.Run();  // returns at the msgQuit
  EXPECT_EQ(seen, std::vector<uint32_t>{kMessageRangeHigh + 1});
  EXPECT_TRUE(RunUntil(loop, [&] { return seen.size() == 2; }));
  EXPECT_EQ(seen.back(), kMessageRangeHigh + 2);

  HandleId id = loop.ThreadId();
  loop.End();
  EXPECT_TRUE(loop.Ended());
  EXPECT_FALSE(loop.PostLoopMessage(kMessageRangeHigh + 3));
  EXPECT_FALSE(PostMessage(id, kMessageRangeHigh + 3));
  EXPECT_FALSE(PostMessage(0xFFFFFFFFFFFFull, kMessageRangeHigh + 3));  // never issued
}

TEST(Loop, LoopThreadEndsOnlyWhenTerminated) {
  struct Worker : LoopThread {
    std::atomic<int> ticks{0};
    void HandleThreadMessage(Message&) override { ticks.fetch_add(1); }
  } worker;
  worker.Start();
  EXPECT_TRUE(worker.Running());
  ASSERT_TRUE(worker.GetLoop().Quit());  // a bare msgQuit does not end the thread
  ASSERT_TRUE(worker.PostLoopMessage(kMessageRangeHigh + 5));
  uint64_t deadline = MonotonicMs() + 5000;
  while (worker.ticks.load() == 0 && MonotonicMs() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(worker.ticks.load(), 1);
  EXPECT_TRUE(worker.Running());
  worker.Terminate();
  worker.WaitFor();
  EXPECT_FALSE(worker.Running());
  EXPECT_FALSE(worker.PostLoopMessage(kMessageRangeHigh + 5));  // loop ended with its thread
}

TEST(Loop, TimersFireInOrderAndCanBeKilled) {
  Loop loop;
  std::vector<int> fired;
  uint64_t start = MonotonicMs();
  loop.SetTimer(30, [&] { fired.push_back(30); });
  loop.SetTimer(10, [&] { fired.push_back(10); });
  uint64_t killed = loop.SetTimer(20, [&] { fired.push_back(20); });
  loop.SetTimer(10, [&] { fired.push_back(11); });  // same due time: set order
  EXPECT_TRUE(loop.KillTimer(killed));
  EXPECT_FALSE(loop.KillTimer(killed));
  ASSERT_TRUE(RunUntil(loop, [&] { return fired.size() == 3; }));
  EXPECT_GE(MonotonicMs() - start, 30u);
  EXPECT_EQ(fired, (std::vector<int>{10, 11, 30}));
  RunFor(loop, 40);
  EXPECT_EQ(fired.size(), 3u);

  int periodic = 0;
  uint64_t id = 0;
  id = loop.SetTimer(5, [&] {
    if (++periodic == 3) loop.KillTimer(id);  // killing itself from its callback
  }, true);
  RunFor(loop, 100);
  EXPECT_EQ(periodic, 3);
}

TEST(Loop, HandlerExceptionsDoNotStopTheLoop) {
  Loop loop;
  int after = 0;
  loop.SetThreadMessageHandler([&](Message& m) {
    if (m.message == kMessageRangeHigh) throw std::runtime_error("test exception");
    ++after;
  });
  loop.PostLoopMessage(kMessageRangeHigh);
  loop.PostLoopMessage(kMessageRangeHigh + 1);
  loop.SetTimer(0, [] { throw std::runtime_error("timer exception"); });
  loop.SetTimer(1, [&] { ++after; });
  EXPECT_TRUE(RunUntil(loop, [&] { return after == 2; }));
}

// What a burst left (spare map nodes, grown tables and queues) is given
// back while other threads post to the loop's handles and the loop attaches
// and detaches others: every message still reaches its handle, in order.
TEST(Loop, ReleasingBurstMemoryLosesNoMessage) {
  constexpr int kSenders = 4;
  constexpr int64_t kPerSender = 100000;
  Loop loop;
  std::vector<std::unique_ptr<Handle>> targets;
  std::vector<HandleId> ids;
  std::vector<int64_t> next(kSenders, 0);
  int64_t outOfOrder = 0;
  int64_t received = 0;
  for (int s = 0; s < kSenders; ++s) {
    targets.push_back(std::make_unique<Handle>(loop));
    targets.back()->OnMessage = [&, s](Message& m) {
      if (m.second != next[s]) ++outOfOrder;
      next[s] = m.second + 1;
      ++received;
    };
    ids.push_back(targets.back()->GetHandle());
  }
  std::atomic<int64_t> refused{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int s = 0; s < kSenders; ++s) {
    threads.emplace_back([&, s] {
      for (int64_t i = 0; i < kPerSender; ++i) {
        if (!PostMessage(ids[s], kMessageRangeLow + 1, 0, i)) refused.fetch_add(1);
        // In bursts, so that the queues grow and shrink while messages wait.
        if (i % 500 == 499) std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    });
  }
  threads.emplace_back([&] {
    while (!stop.load()) {
      Loop::ReleaseBurstMemory();
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  });
  const bool all = RunUntil(loop, [&] {
    std::vector<std::unique_ptr<Handle>> passing;  // fill the spares again
    for (int i = 0; i < 100; ++i) passing.push_back(std::make_unique<Handle>(loop));
    return received == kSenders * kPerSender;
  }, 20000);
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_TRUE(all);
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(outOfOrder, 0);
  EXPECT_EQ(next, std::vector<int64_t>(kSenders, kPerSender));
}

TEST(Handle, StaleMessagesNeverReachTheNextAttachment) {
  Loop first;
  std::vector<std::pair<uint32_t, Loop*>> received;
  Handle handle(first);
  handle.OnMessage = [&](Message& m) { received.emplace_back(m.message, handle.GetLoop()); };
  HandleId oldId = handle.GetHandle();
  ASSERT_NE(oldId, 0u);
  EXPECT_TRUE(PostMessage(oldId, kMessageRangeLow + 1));  // queued in `first`, not yet dispatched

  handle.ThreadDetach();
  EXPECT_EQ(handle.GetHandle(), 0u);
  EXPECT_FALSE(PostMessage(oldId, kMessageRangeLow + 2));
  EXPECT_FALSE(handle.PostMessage(kMessageRangeLow + 2));

  Loop second;  // stand-in for another thread's loop: only ids matter here
  handle.ThreadAttach(second);
  EXPECT_NE(handle.GetHandle(), oldId);
  EXPECT_FALSE(PostMessage(oldId, kMessageRangeLow + 3));
  EXPECT_TRUE(handle.PostMessage(kMessageRangeLow + 4));
  RunFor(first, 20);
  EXPECT_TRUE(received.empty());
  ASSERT_TRUE(RunUntil(second, [&] { return !received.empty(); }));
  EXPECT_EQ(received, (std::vector<std::pair<uint32_t, Loop*>>{{kMessageRangeLow + 4, &second}}));

  HandleId secondId = handle.GetHandle();
  {
    Handle other(second);
    EXPECT_NE(other.GetHandle(), secondId);
  }
  second.End();  // a handle left attached is detached by its loop's end
  EXPECT_EQ(handle.GetHandle(), 0u);
  EXPECT_EQ(handle.GetLoop(), nullptr);
  EXPECT_FALSE(PostMessage(secondId, kMessageRangeLow + 5));
}

}  // namespace
}  // namespace ky
