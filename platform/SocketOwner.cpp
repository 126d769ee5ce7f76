#include "platform/SocketOwner.h"

#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/NumericAddress.h"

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

// The peer's socket as the kernel's tables show it: its owner and inode,
// and whether it carries the mark.
struct PeerSocket {
  uid_t owner;
  uint64_t inode;
  bool marked;
};

// A traffic class the kernel reported is the mark whatever its two ECN
// bits, which TCP sets on its own.
bool IsMark(unsigned char trafficClass) { return (trafficClass & ~0x3) == kEngineConnectionMark; }

// The mark among the attributes that follow the socket's record: its type
// of service (an IPv6 socket's too, which serves its IPv4-mapped
// connections) or its IPv6 traffic class.
bool CarriesMark(nlmsghdr* reply) {
  char* record = static_cast<char*>(NLMSG_DATA(reply));
  auto* attribute = reinterpret_cast<rtattr*>(record + NLMSG_ALIGN(sizeof(inet_diag_msg)));
  int length = static_cast<int>(reply->nlmsg_len) - static_cast<int>(NLMSG_SPACE(sizeof(inet_diag_msg)));
  for (; RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
    if ((attribute->rta_type == INET_DIAG_TOS || attribute->rta_type == INET_DIAG_TCLASS) &&
        RTA_PAYLOAD(attribute) >= 1 && IsMark(*static_cast<unsigned char*>(RTA_DATA(attribute)))) {
      return true;
    }
  }
  return false;
}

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
  // Both are reported to any account, unlike the socket mark (SO_MARK).
  message.request.idiag_ext = (1 << (INET_DIAG_TOS - 1)) | (1 << (INET_DIAG_TCLASS - 1));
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
    auto* reply = reinterpret_cast<nlmsghdr*>(answer);
    if (got > 0 && NLMSG_OK(reply, static_cast<size_t>(got)) && reply->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
        reply->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
      // A socket no process holds (closed, in its closing handshake or its
      // time-wait rest) is reported as root's: it proves nothing. Nor does a
      // listener, which the kernel answers with when the connection is gone.
      if (socket->idiag_inode != 0 && socket->idiag_state != TCP_TIME_WAIT && socket->idiag_state != TCP_CLOSE &&
          socket->idiag_state != TCP_LISTEN) {
        peer = PeerSocket{socket->idiag_uid, socket->idiag_inode, CarriesMark(reply)};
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

bool MarkEngineConnection(int fd, const sockaddr_storage& destination) {
  if (!ConnectedAddress(RawAddressOf(reinterpret_cast<const sockaddr&>(destination))).IsLoopback()) return true;
  const int mark = kEngineConnectionMark;
  // An IPv6 socket takes both: an IPv4-mapped destination is reached over IPv4.
  if (::setsockopt(fd, IPPROTO_IP, IP_TOS, &mark, sizeof mark) != 0) return false;
  return destination.ss_family != AF_INET6 || ::setsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &mark, sizeof mark) == 0;
}

std::optional<LocalPeer> FindLocalPeer(int fd) {
  const std::optional<PeerSocket> first = QueryPeerSocket(fd);
  if (!first) return std::nullopt;
  // A socket this process made carries the process's account.
  if (first->owner != ::geteuid()) return LocalPeer{first->owner, false, first->marked};
  if (ProcessHoldsSocket(first->inode)) return LocalPeer{first->owner, true, first->marked};
  // Not among the descriptors: either another program holds it, or it was
  // this process's and was closed while they were read. Only a socket
  // still held, and still the same, is another program's.
  const std::optional<PeerSocket> again = QueryPeerSocket(fd);
  if (!again || again->inode != first->inode) return std::nullopt;
  return LocalPeer{first->owner, false, again->marked};
}

}  // namespace ky
