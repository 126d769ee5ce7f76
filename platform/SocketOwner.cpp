#include "platform/SocketOwner.h"

#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace ky {

namespace {

// The peer's and our address and port into the socket id, as the peer's
// socket sees them: its own end first.
template <class Address, class Host>
void CopyEnds(const sockaddr_storage& peer, const sockaddr_storage& local, Host Address::*host,
              in_port_t Address::*port, inet_diag_sockid& id) {
  const auto& p = reinterpret_cast<const Address&>(peer);
  const auto& l = reinterpret_cast<const Address&>(local);
  std::memcpy(id.idiag_src, &(p.*host), sizeof(Host));
  std::memcpy(id.idiag_dst, &(l.*host), sizeof(Host));
  id.idiag_sport = p.*port;
  id.idiag_dport = l.*port;
}

bool FillSocketId(int fd, inet_diag_req_v2& request) {
  sockaddr_storage local{}, peer{};
  socklen_t localLength = sizeof local, peerLength = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 || local.ss_family != peer.ss_family) {
    return false;
  }
  if (peer.ss_family == AF_INET) {
    CopyEnds(peer, local, &sockaddr_in::sin_addr, &sockaddr_in::sin_port, request.id);
  } else if (peer.ss_family == AF_INET6) {
    // An IPv4 peer of a dual-stack listener shows as ::ffff:a.b.c.d; the
    // kernel looks such a pair up among the IPv4 sockets.
    CopyEnds(peer, local, &sockaddr_in6::sin6_addr, &sockaddr_in6::sin6_port, request.id);
  } else {
    return false;
  }
  request.sdiag_family = static_cast<__u8>(peer.ss_family);
  return true;
}

// The peer's socket as the kernel's tables show it: its owner and inode.
struct PeerSocket {
  uid_t owner;
  uint64_t inode;
};

std::optional<PeerSocket> QueryPeerSocket(int fd) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  if (!FillSocketId(fd, message.request)) return std::nullopt;
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // One socket by its exact ends, not a dump of the table.
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  const int diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (diag < 0) return std::nullopt;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::optional<PeerSocket> peer;
  if (::sendto(diag, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof message)) {
    // The kernel answers while handling the request: the answer is there.
    alignas(nlmsghdr) char answer[8192];
    ssize_t got;
    do {
      got = ::recv(diag, answer, sizeof answer, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    const auto* reply = reinterpret_cast<const nlmsghdr*>(answer);
    if (got > 0 && NLMSG_OK(reply, static_cast<size_t>(got)) && reply->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
        reply->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
      // A socket no process holds (closed, in its closing handshake or its
      // time-wait rest) is reported as root's: it proves nothing. Nor does a
      // listener, which the kernel answers with when the connection is gone.
      if (socket->idiag_inode != 0 && socket->idiag_state != TCP_TIME_WAIT && socket->idiag_state != TCP_CLOSE &&
          socket->idiag_state != TCP_LISTEN) {
        peer = PeerSocket{socket->idiag_uid, socket->idiag_inode};
      }
    }
  }
  ::close(diag);
  return peer;
}

// Whether one of this process's descriptors is the socket `inode`. When
// the process's descriptors cannot be read, it may be: true.
bool ProcessHoldsSocket(uint64_t inode) {
  DIR* descriptors = ::opendir("/proc/self/fd");
  if (descriptors == nullptr) return true;
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  char target[64];
  bool held = false;
  while (!held) {
    const dirent* entry = ::readdir(descriptors);
    if (entry == nullptr) break;
    const ssize_t length = ::readlinkat(::dirfd(descriptors), entry->d_name, target, sizeof target);
    held = length == static_cast<ssize_t>(wanted.size()) && std::memcmp(target, wanted.data(), wanted.size()) == 0;
  }
  ::closedir(descriptors);
  return held;
}

}  // namespace

std::optional<LocalPeer> FindLocalPeer(int fd) {
  const std::optional<PeerSocket> first = QueryPeerSocket(fd);
  if (!first) return std::nullopt;
  // A socket this process made carries the process's account.
  if (first->owner != ::geteuid()) return LocalPeer{first->owner, false};
  if (ProcessHoldsSocket(first->inode)) return LocalPeer{first->owner, true};
  // Not among the descriptors: either another program holds it, or it was
  // this process's and was closed while they were read. Only a socket
  // still held, and still the same, is another program's.
  const std::optional<PeerSocket> again = QueryPeerSocket(fd);
  if (!again || again->inode != first->inode) return std::nullopt;
  return LocalPeer{first->owner, false};
}

}  // namespace ky
