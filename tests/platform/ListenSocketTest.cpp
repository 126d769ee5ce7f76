#include "platform/ListenSocket.h"
#include "platform/Socket.h"

#include "LoopTestUtil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>

#include <memory>
#include <string>
#include <vector>

namespace ky {
namespace {

using test::RunFor;
using test::RunUntil;

// Non-blocking client connects to a listener; answers the descriptors.
std::vector<int> ConnectClients(const std::string& host, const std::string& port, int count) {
  sockaddr_storage address;
  socklen_t length;
  EXPECT_TRUE(MakeSocketAddress(host, port, address, length));
  std::vector<int> clients;
  for (int i = 0; i < count; ++i) {
    int fd = socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&address), length);
    clients.push_back(fd);
  }
  return clients;
}

TEST(ListenSocket, AcceptsManyConnectionsOverIpv4AndIpv6) {
  Loop loop;
  for (const char* host : {"127.0.0.1", "::1"}) {
    ListenSocket listener(loop);
    listener.SetAddr(host);
    listener.SetPort("0");
    listener.SetListenBacklog(256);
    if (!listener.Listen()) {
      ASSERT_STREQ(host, "::1") << SocketErrorDesc(listener.LastError());
      GTEST_SKIP() << "no IPv6 loopback";
    }
    EXPECT_EQ(listener.State(), wsListening);
    EXPECT_EQ(listener.GetXAddr(), host);
    EXPECT_NE(listener.GetXPort(), "0");

    std::vector<std::unique_ptr<Socket>> sessions;
    listener.OnSessionAvailable = [&](ListenSocket& server, int fd) {
      // Non-blocking from accept, TCP_NODELAY from the listening socket:
      // what lets an adopter with preset addresses skip both calls.
      EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
      int noDelay = 0;
      socklen_t size = sizeof noDelay;
      EXPECT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
      EXPECT_NE(noDelay, 0);
      auto session = std::make_unique<Socket>(loop);
      if (sessions.size() % 2 == 0) session->PresetAddresses(server.AcceptedPeer(), server.AcceptedLocal());
      session->Dup(fd);
      session->SendStr("hi\n");
      sessions.push_back(std::move(session));
    };
    constexpr int kClients = 200;
    std::vector<int> clients = ConnectClients(host, listener.GetXPort(), kClients);
    ASSERT_TRUE(RunUntil(loop, [&] { return sessions.size() == kClients; }));
    for (auto& s : sessions) {
      EXPECT_EQ(s->GetPeerAddr(), host);
      EXPECT_EQ(s->GetXPort(), listener.GetXPort());
    }
    RunFor(loop, 10);
    char buffer[8];
    for (int fd : clients) {
      EXPECT_EQ(read(fd, buffer, sizeof buffer), 3);
      close(fd);
    }

    // The port is taken now: a second listener reports the address-in-use code.
    ListenSocket second(loop);
    second.SetAddr(host);
    second.SetPort(listener.GetXPort());
    EXPECT_FALSE(second.Listen());
    EXPECT_EQ(second.LastError(), kErrorAddressInUse);

    listener.Close();
    EXPECT_EQ(listener.State(), wsClosed);
    int afterClose = ConnectClients(host, listener.GetXPort(), 1)[0];
    RunFor(loop, 20);
    EXPECT_EQ(sessions.size(), static_cast<size_t>(kClients));
    close(afterClose);
  }
}

TEST(ListenSocket, RefusesNamesAndBadPorts) {
  Loop loop;
  for (auto [host, port] : {std::pair{"localhost", "0"}, {"127.0.0.1", "65536"}, {"127.0.0.1", "http"}}) {
    ListenSocket listener(loop);
    listener.SetAddr(host);
    listener.SetPort(port);
    EXPECT_FALSE(listener.Listen()) << host << " " << port;
    EXPECT_EQ(listener.LastError(), EINVAL);
  }
}

// Listens on loopback, counting and closing what it accepts (`accepted`
// back at 0 on return), after one accept and one timer while descriptors
// are plenty: the sanitizers' type checks need a pipe the first time they
// see a type.
void ListenAndWarmUp(Loop& loop, ListenSocket& listener, int& accepted) {
  listener.SetAddr("127.0.0.1");
  ASSERT_TRUE(listener.Listen());
  listener.OnSessionAvailable = [&accepted](ListenSocket&, int fd) {
    ++accepted;
    close(fd);
  };
  int warmUp = ConnectClients("127.0.0.1", listener.GetXPort(), 1)[0];
  ASSERT_TRUE(RunUntil(loop, [&] { return accepted == 1; }));
  close(warmUp);
  bool timerRan = false;
  loop.SetTimer(0, [&] { timerRan = true; });
  ASSERT_TRUE(RunUntil(loop, [&] { return timerRan; }));
  accepted = 0;
}

// Out of descriptors: accepting pauses on a timer instead of spinning, the
// failure is logged once however often it is retried within the second,
// and the clients waiting in the backlog are taken once descriptors are
// free.
TEST(ListenSocket, PausesAcceptingWhenOutOfDescriptors) {
  Loop loop;
  ListenSocket listener(loop);
  int accepted = 0;
  ListenAndWarmUp(loop, listener, accepted);

  // Client descriptors first, then no descriptor left for the listener.
  sockaddr_storage address;
  socklen_t length;
  ASSERT_TRUE(MakeSocketAddress("127.0.0.1", listener.GetXPort(), address, length));
  std::vector<int> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  testing::internal::CaptureStderr();  // its file is opened while descriptors are plenty
  int lowestFree = dup(0);
  close(lowestFree);
  rlimit saved;
  getrlimit(RLIMIT_NOFILE, &saved);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  for (int fd : clients) connect(fd, reinterpret_cast<sockaddr*>(&address), length);

  int turns = 0;
  uint64_t deadline = MonotonicMs() + 300;
  while (MonotonicMs() < deadline) {
    loop.RunOnce(50);
    ++turns;
  }
  EXPECT_EQ(accepted, 0);
  EXPECT_EQ(listener.LastError(), EMFILE);
  EXPECT_LT(turns, 30);  // woken by the retry timer, not by a busy descriptor

  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  const std::string logged = testing::internal::GetCapturedStderr();
  const std::string line = "cannot accept a client on 127.0.0.1:" + listener.GetXPort() + ": ";
  size_t lines = 0;
  for (size_t at = logged.find(line); at != std::string::npos; at = logged.find(line, at + 1)) ++lines;
  EXPECT_EQ(lines, 1u) << logged;  // the first of about three failed accepts
  EXPECT_NE(logged.find(SocketErrorDesc(EMFILE)), std::string::npos) << logged;
  EXPECT_TRUE(RunUntil(loop, [&] { return accepted == 3; }, 2000));
  for (int fd : clients) close(fd);
}

// What a client got until the peer closed (or a second passed).
std::string ReceiveUntilClosed(int fd) {
  std::string got;
  char buffer[256];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 1000) <= 0) break;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

// Out of descriptors with a shortage answer: the descriptor kept in
// reserve lets each waiting client in to hear the answer and be closed at
// once; the reserve is had back for the next shortage, and once
// descriptors are free clients are accepted again.
TEST(ListenSocket, AnswersTheClientsItHasNoDescriptorFor) {
  Loop loop;
  ListenSocket listener(loop);
  listener.SetShortageAnswer("busy\n");
  int accepted = 0;
  ListenAndWarmUp(loop, listener, accepted);

  sockaddr_storage address;
  socklen_t length;
  ASSERT_TRUE(MakeSocketAddress("127.0.0.1", listener.GetXPort(), address, length));
  rlimit saved;
  getrlimit(RLIMIT_NOFILE, &saved);
  for (int round = 0; round < 2; ++round) {
    std::vector<int> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    int lowestFree = dup(0);
    close(lowestFree);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    for (int fd : clients) {
      connect(fd, reinterpret_cast<sockaddr*>(&address), length);
      send(fd, "GET / HTTP/1.0\r\n\r\n", 18, MSG_NOSIGNAL);
    }
    RunFor(loop, 300);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(accepted, 0) << "round " << round;
    for (int fd : clients) {
      EXPECT_EQ(ReceiveUntilClosed(fd), "busy\n") << "round " << round;
      close(fd);
    }
  }
  int later = ConnectClients("127.0.0.1", listener.GetXPort(), 1)[0];
  EXPECT_TRUE(RunUntil(loop, [&] { return accepted == 1; }, 2000));
  close(later);
}

}  // namespace
}  // namespace ky
