// One ICMP echo to loopback: a round-trip time where this process may open
// an ICMP socket, kEchoNotAllowed where it may not; the result always comes
// from the loop, and never after Stop.
#include <gtest/gtest.h>

#include "platform/Loop.h"
#include "platform/Ping.h"

namespace ky {
namespace {

int32_t RunEcho(Loop& loop, Ping& ping, const std::string& address, uint32_t timeoutMs) {
  int32_t result = -100;
  bool inside = true;
  ping.Start(address, timeoutMs, 32, [&](int32_t value) {
    EXPECT_FALSE(inside) << "reported from inside Start";
    result = value;
  });
  inside = false;
  const uint64_t deadline = MonotonicMs() + timeoutMs + 2000;
  while (result == -100 && MonotonicMs() < deadline) loop.RunOnce(50);
  return result;
}

TEST(Ping, LoopbackAnswersOrIsNotAllowed) {
  Loop loop;
  Ping ping(loop);
  const int32_t result = RunEcho(loop, ping, "127.0.0.1", 4000);
  EXPECT_TRUE(result == kEchoNotAllowed || (result >= 0 && result < 4000)) << result;
  EXPECT_FALSE(ping.Running());
  // The object serves a second echo.
  const int32_t again = RunEcho(loop, ping, "127.0.0.1", 4000);
  EXPECT_EQ(again == kEchoNotAllowed, result == kEchoNotAllowed) << again;
}

TEST(Ping, NoNumericAddressIsNoReply) {
  Loop loop;
  Ping ping(loop);
  EXPECT_EQ(RunEcho(loop, ping, "backend.example", 100), kEchoNoReply);
}

TEST(Ping, StopDropsTheResult) {
  Loop loop;
  Ping ping(loop);
  bool called = false;
  ping.Start("127.0.0.1", 4000, 32, [&](int32_t) { called = true; });
  ping.Stop();
  for (int i = 0; i < 5; ++i) loop.RunOnce(20);
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace ky
