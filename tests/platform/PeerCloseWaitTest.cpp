#include "platform/PeerCloseWait.h"

#include "platform/Descriptors.h"
#include "platform/HttpCli.h"
#include "platform/Socket.h"

#include "LoopTestUtil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <thread>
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

  // For a while after a shortage, what is handed over closes at once;
  // then connections wait for their peers again.
  auto during = HoldConnections(loop, 2);
  EXPECT_EQ(PeerCloseWaitCount(loop), 0u);
  for (const auto& h : during) EXPECT_EQ(PeerSees(*h), 0);
  RunFor(loop, static_cast<int>(kShortageHoldMs) + 50);
  auto after = HoldConnections(loop, 2);
  EXPECT_EQ(PeerCloseWaitCount(loop), 2u);
  EXPECT_TRUE(LetPeerCloseWaitsGo(loop));
  RunFor(loop, static_cast<int>(kShortageHoldMs) + 50);
}

// With every descriptor taken, a new connection made on one loop still
// goes out while another loop holds connections for their peers' close:
// that loop lets them go at its next turn, and the connect is tried once
// more after it has.
TEST(PeerCloseWait, AConnectFindsTheDescriptorsAnotherLoopHeld) {
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(server, 16), 0);  // the kernel ends the handshakes: no accept needed
  ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);

  std::atomic<bool> holding{false}, stop{false};
  std::thread other([&] {
    Loop loop;
    auto held = HoldConnections(loop, 4);
    holding = PeerCloseWaitCount(loop) == 4;
    while (!stop) loop.RunOnce(10);
  });
  Loop loop;
  ASSERT_TRUE(RunUntil(loop, [&] { return holding.load(); }, 2000));
  THttpCli client(loop);
  client.URL = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  int connected = -1, done = -1;
  client.OnSessionConnected = [&](THttpCli&, int error) { connected = error; };
  client.OnRequestDone = [&](THttpCli&, THttpRequest, int error) { done = error; };
  // Once with descriptors to spare: the sanitizers' first look at a type
  // needs one of its own.
  ASSERT_TRUE(client.GetASync());
  ASSERT_TRUE(RunUntil(loop, [&] { return connected == 0; }, 2000));
  client.Abort();
  ASSERT_TRUE(RunUntil(loop, [&] { return done != -1; }, 2000));
  connected = done = -1;

  const int base = OpenDescriptorCount();
  std::vector<int> fillers;
  {
    SoftLimit limit(static_cast<rlim_t>(base + 64));
    for (int fd; (fd = ::dup(0)) >= 0;) fillers.push_back(fd);
    ASSERT_TRUE(IsDescriptorShortage(errno));
    ASSERT_TRUE(client.GetASync());
    RunUntil(loop, [&] { return connected != -1 || done != -1; }, 2000);
    EXPECT_EQ(connected, 0) << "request ended with " << HttpCliErrorDesc(done);
    EXPECT_TRUE(client.RequestWritten());
    EXPECT_EQ(PeerCloseWaitTotal(), 0u);
    client.Abort();
    for (int fd : fillers) ::close(fd);
  }
  stop = true;
  other.join();
  ::close(server);
  RunFor(loop, static_cast<int>(kShortageHoldMs) + 50);
}

}  // namespace
}  // namespace ky
