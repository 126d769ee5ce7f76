#include "platform/PeerCloseWait.h"

#include "platform/Descriptors.h"
#include "platform/Socket.h"

#include "LoopTestUtil.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace ky {
namespace {

using test::OpenDescriptorCount;
using test::RunFor;
using test::RunUntil;
using test::TcpPair;

// The soft descriptor limit set to `soft` for the test's length (and read
// again, as after a shortage), then put back.
class SoftLimit {
 public:
  explicit SoftLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    ReadDescriptorLimit();
  }
  ~SoftLimit() {
    ::setrlimit(RLIMIT_NOFILE, &saved_);
    ReadDescriptorLimit();
  }

 private:
  rlimit saved_{};
};

// A connection held for its peer's close, and the raw descriptor of that
// peer (a server that has answered and does not close).
struct Held {
  int peer = -1;
  ~Held() {
    if (peer >= 0) ::close(peer);
  }
};

std::vector<std::unique_ptr<Held>> HoldConnections(Loop& loop, size_t count) {
  std::vector<std::unique_ptr<Held>> held;
  for (size_t i = 0; i < count; ++i) {
    auto [ours, theirs] = TcpPair();
    if (ours < 0) break;
    auto socket = std::make_unique<Socket>(loop);
    socket->Dup(ours);
    CloseAfterPeer(loop, std::move(socket));
    held.push_back(std::make_unique<Held>());
    held.back()->peer = theirs;
  }
  return held;
}

// What the peer sees now: 0 an orderly close, -1 a reset, 1 nothing yet.
int PeerSees(const Held& held) {
  pollfd ready{held.peer, POLLIN, 0};
  if (::poll(&ready, 1, 0) == 0) return 1;
  char byte;
  const ssize_t got = ::recv(held.peer, &byte, 1, MSG_DONTWAIT);
  return got == 0 ? 0 : -1;
}

// Past the bound (an eighth of the descriptor limit) the oldest held
// connection is closed at once, in order, and the rest wait for their
// peers; a shortage lets them all go, and with none held there is nothing
// to try again for.
TEST(PeerCloseWait, TheBoundClosesTheOldestAndAShortageLetsAllGo) {
  SoftLimit limit(256);
  ASSERT_EQ(PeerCloseWaitBound(), 32u);
  Loop loop;
  constexpr size_t kPast = 4;
  auto held = HoldConnections(loop, 32 + kPast);
  ASSERT_EQ(held.size(), 32 + kPast);
  RunFor(loop, 20);
  EXPECT_EQ(PeerCloseWaitCount(loop), 32u);
  EXPECT_EQ(PeerCloseWaitTotal(), 32u);
  for (size_t i = 0; i < held.size(); ++i) EXPECT_EQ(PeerSees(*held[i]), i < kPast ? 0 : 1) << i;

  // The peer's close ends the wait.
  ::close(held[kPast]->peer);
  held[kPast]->peer = -1;
  ASSERT_TRUE(RunUntil(loop, [&] { return PeerCloseWaitCount(loop) == 31; }, 2000));

  EXPECT_TRUE(LetPeerCloseWaitsGo(loop));
  EXPECT_EQ(PeerCloseWaitCount(loop), 0u);
  EXPECT_EQ(PeerCloseWaitTotal(), 0u);
  for (size_t i = kPast + 1; i < held.size(); ++i) EXPECT_EQ(PeerSees(*held[i]), 0) << i;
  EXPECT_FALSE(LetPeerCloseWaitsGo(loop));
}

// With every descriptor taken, a new connection still goes out: the
// connections held for their peers' close are let go first.
TEST(PeerCloseWait, ANewConnectionFindsADescriptorTheWaitsHeld) {
  Loop loop;
  const int base = OpenDescriptorCount();
  SoftLimit limit(static_cast<rlim_t>(base + 64));
  auto held = HoldConnections(loop, 4);
  ASSERT_EQ(PeerCloseWaitCount(loop), 4u);
  std::vector<int> fillers;
  for (int fd; (fd = ::dup(0)) >= 0;) fillers.push_back(fd);
  ASSERT_TRUE(IsDescriptorShortage(errno));

  Socket socket(loop);
  socket.SetAddr("127.0.0.1");
  socket.SetPort("1");
  EXPECT_TRUE(socket.Connect()) << socket.LastError();
  EXPECT_EQ(PeerCloseWaitCount(loop), 0u);
  for (int fd : fillers) ::close(fd);
}

}  // namespace
}  // namespace ky
