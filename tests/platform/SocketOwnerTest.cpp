#include "platform/SocketOwner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace ky {
namespace {

// `address` (IPv4 or IPv6 text) and `port` (network order) as a socket
// address: its length.
socklen_t SocketAddress(const char* address, uint16_t port, sockaddr_storage& storage) {
  storage = {};
  if (std::strchr(address, ':') != nullptr) {
    auto& a = reinterpret_cast<sockaddr_in6&>(storage);
    a.sin6_family = AF_INET6;
    a.sin6_port = port;
    inet_pton(AF_INET6, address, &a.sin6_addr);
    return sizeof a;
  }
  auto& a = reinterpret_cast<sockaddr_in&>(storage);
  a.sin_family = AF_INET;
  a.sin_port = port;
  inet_pton(AF_INET, address, &a.sin_addr);
  return sizeof a;
}

// A listening socket on `address`, any free port.
int Listen(const char* address, bool v6Only = true) {
  sockaddr_storage storage;
  const socklen_t length = SocketAddress(address, 0, storage);
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (storage.ss_family == AF_INET6) {
    int only = v6Only ? 1 : 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
  }
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&storage), length), 0) << address;
  EXPECT_EQ(::listen(fd, 8), 0);
  return fd;
}

// A client socket connected to `listener` through `address`; with `mark`,
// marked as an engine marks its own.
int Connect(int listener, const char* address, bool mark = false) {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);
  const uint16_t port = bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                                    : reinterpret_cast<sockaddr_in&>(bound).sin_port;
  sockaddr_storage target;
  length = SocketAddress(address, port, target);
  const int fd = ::socket(target.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (mark) {
    EXPECT_TRUE(MarkEngineConnection(fd, target)) << address;
  }
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&target), length), 0) << address;
  return fd;
}

bool EngineOpened(int fd) {
  const std::optional<LocalPeer> peer = FindLocalPeer(fd);
  return peer && peer->engineOpened;
}

// The account behind the peer, as the administration's login counts it.
std::optional<uid_t> Owner(int fd) {
  const std::optional<LocalPeer> peer = FindLocalPeer(fd);
  return peer ? std::optional<uid_t>(peer->owner) : std::nullopt;
}

bool HeldByThisProcess(int fd) {
  const std::optional<LocalPeer> peer = FindLocalPeer(fd);
  return peer && peer->thisProcess;
}

// A child process that connects to `listener` as `uid` (its own when -1),
// marked as an engine's connection with `mark`, and holds the socket until
// Release.
class PeerProcess {
 public:
  PeerProcess(int listener, int uid, bool mark = false) {
    EXPECT_EQ(::pipe(ready_), 0);
    EXPECT_EQ(::pipe(done_), 0);
    child_ = ::fork();
    if (child_ == 0) {
      if (uid >= 0 && (::setgid(static_cast<gid_t>(uid)) != 0 || ::setuid(static_cast<uid_t>(uid)) != 0)) _exit(1);
      const int fd = Connect(listener, "127.0.0.1", mark);
      char byte = 1;
      if (::write(ready_[1], &byte, 1) != 1) _exit(1);
      (void)::read(done_[0], &byte, 1);  // keeps the socket until the parent has looked
      ::close(fd);
      _exit(0);
    }
    char byte = 0;
    EXPECT_EQ(::read(ready_[0], &byte, 1), 1);
  }
  // Lets the child close its socket and end; true when it ended well.
  bool Release() {
    char byte = 0;
    EXPECT_EQ(::write(done_[1], &byte, 1), 1);
    int status = 0;
    return ::waitpid(child_, &status, 0) == child_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  ~PeerProcess() {
    for (int fd : {ready_[0], ready_[1], done_[0], done_[1]}) ::close(fd);
  }

 private:
  int ready_[2] = {-1, -1}, done_[2] = {-1, -1};
  pid_t child_ = -1;
};

TEST(SocketOwner, OwnConnectionsOverEachLoopbackForm) {
  struct Case {
    const char* listen;
    const char* connect;
    bool v6Only;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.2", "127.0.0.2", true},
      {"::1", "::1", true},
      {"::", "127.0.0.1", false},  // an IPv4 peer of a dual-stack listener: ::ffff:127.0.0.1
  };
  for (const Case& c : cases) {
    const int listener = Listen(c.listen, c.v6Only);
    const int client = Connect(listener, c.connect);
    const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(Owner(accepted), std::optional<uid_t>(::geteuid())) << c.listen << " " << c.connect;
    // Both ends are this process's: a connection it made to itself.
    EXPECT_TRUE(HeldByThisProcess(accepted)) << c.listen << " " << c.connect;
    // The client's own end looks the server's socket up just as well.
    EXPECT_EQ(Owner(client), std::optional<uid_t>(::geteuid())) << c.connect;
    EXPECT_TRUE(HeldByThisProcess(client)) << c.connect;
    for (int fd : {accepted, client, listener}) ::close(fd);
  }
}

// The account that opened the socket counts, whoever holds it now; a peer
// that has closed its socket proves nothing any more.
TEST(SocketOwner, AnotherAccountsPeerAndAPeerThatHasGone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to open a socket as another account";
  const int listener = Listen("127.0.0.1");
  PeerProcess nobody(listener, 65534);
  const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  EXPECT_EQ(Owner(accepted), std::optional<uid_t>(65534));
  EXPECT_FALSE(HeldByThisProcess(accepted));
  EXPECT_TRUE(nobody.Release());
  // The child has ended: its socket is in its closing handshake (the
  // kernel would name root for it).
  EXPECT_EQ(FindLocalPeer(accepted), std::nullopt);
  for (int fd : {accepted, listener}) ::close(fd);
}

// Another program of this process's own account is told from this process:
// the socket's account is the same, its holder is not.
TEST(SocketOwner, AnotherProgramOfTheSameAccount) {
  const int listener = Listen("127.0.0.1");
  PeerProcess sibling(listener, -1);
  const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  EXPECT_EQ(Owner(accepted), std::optional<uid_t>(::geteuid()));
  EXPECT_FALSE(HeldByThisProcess(accepted));
  EXPECT_TRUE(sibling.Release());
  EXPECT_EQ(FindLocalPeer(accepted), std::nullopt);
  for (int fd : {accepted, listener}) ::close(fd);
}

// The mark goes on every connection to this machine, however its address
// is written, and is read back from the connection's other end; a
// connection without it is no engine's.
TEST(SocketOwner, EngineMarkOverEachLoopbackForm) {
  struct Case {
    const char* listen;
    const char* connect;
    bool v6Only;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.2", "127.0.0.2", true},
      {"127.0.0.1", "0.0.0.0", true},  // the unspecified address reaches loopback
      {"::1", "::1", true},
      {"::1", "::", true},
      {"::", "::ffff:127.0.0.1", false},  // an IPv6 socket's connection over IPv4
      {"127.0.0.1", "::ffff:127.0.0.1", true},
  };
  for (const Case& c : cases) {
    const int listener = Listen(c.listen, c.v6Only);
    for (bool mark : {true, false}) {
      const int client = Connect(listener, c.connect, mark);
      const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      ASSERT_GE(accepted, 0);
      EXPECT_EQ(EngineOpened(accepted), mark) << c.listen << " " << c.connect;
      for (int fd : {accepted, client}) ::close(fd);
    }
    ::close(listener);
  }
}

// Another account's program that marks its connection is an engine's as
// far as the mark tells: it only keeps itself out.
TEST(SocketOwner, EngineMarkOfAnotherAccount) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to open a socket as another account";
  const int listener = Listen("127.0.0.1");
  PeerProcess nobody(listener, 65534, true);
  const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  const std::optional<LocalPeer> peer = FindLocalPeer(accepted);
  ASSERT_TRUE(peer.has_value());
  EXPECT_EQ(peer->owner, 65534u);
  EXPECT_TRUE(peer->engineOpened);
  EXPECT_TRUE(nobody.Release());
  for (int fd : {accepted, listener}) ::close(fd);
}

// A connection to another machine keeps the system's traffic class: the
// mark never leaves this one. Looked at on sockets that never connect.
TEST(SocketOwner, NoMarkTowardsOtherMachines) {
  struct Case {
    const char* destination;
    bool marked;
  } cases[] = {
      {"192.0.2.1", false},        {"2001:db8::1", false}, {"::ffff:192.0.2.1", false}, {"128.0.0.1", false},
      {"::2", false},              {"127.255.255.254", true}, {"::ffff:0.0.0.0", true},
  };
  for (const Case& c : cases) {
    sockaddr_storage destination;
    SocketAddress(c.destination, htons(80), destination);
    const int fd = ::socket(destination.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_TRUE(MarkEngineConnection(fd, destination)) << c.destination;
    int tos = -1, tclass = -1;
    socklen_t length = sizeof tos;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_IP, IP_TOS, &tos, &length), 0);
    EXPECT_EQ(tos == kEngineConnectionMark, c.marked) << c.destination << " " << tos;
    if (destination.ss_family == AF_INET6) {
      length = sizeof tclass;
      ASSERT_EQ(::getsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &tclass, &length), 0);
      EXPECT_EQ(tclass == kEngineConnectionMark, c.marked) << c.destination << " " << tclass;
    }
    ::close(fd);
  }
}

TEST(SocketOwner, NothingForSocketsWithoutALocalPeer) {
  const int unconnected = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(FindLocalPeer(unconnected), std::nullopt);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  EXPECT_EQ(FindLocalPeer(pair[0]), std::nullopt);
  EXPECT_EQ(FindLocalPeer(-1), std::nullopt);
  for (int fd : {unconnected, pair[0], pair[1]}) ::close(fd);
}

}  // namespace
}  // namespace ky
