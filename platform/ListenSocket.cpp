/*
 * Drains waiting TCP clients on a Loop and passes their descriptors to OnSessionAvailable, and
 * keeps a process-wide list of bound endpoints that tells whether a target address leads back into
 * this process. Listen enters the socket in that list and Close takes it out, both under one
 * mutex. Readiness arrives in OnFdEvents and runs AcceptAll until the backlog is empty. On a
 * descriptor shortage AcceptAll first lets peer-close waits go, then spends the reserve on an
 * answer, then pauses on a timer. While easing_ or retryTimer_ is set, readiness events are
 * ignored, because the pending callback resumes the drain.
 */
#include "platform/ListenSocket.h"

#include "platform/Descriptors.h"
#include "platform/NumericAddress.h"
#include "platform/PeerCloseWait.h"
#include "platform/ThrottledLog.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

namespace ky {

namespace {

// Unspecified and loopback addresses are settled without a system call; others are compared with
// the interface list, fetched anew on each call so that address changes count. If the list cannot
// be had, the answer is false.
bool IsMachineAddress(const RawAddress& raw) {
  if (raw.IsUnspecified() || raw.IsLoopback()) return true;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
    // getifaddrs lists interfaces without an address too, with a null ifa_addr.
    if (entry->ifa_addr == nullptr) continue;
    if (entry->ifa_addr->sa_family != AF_INET && entry->ifa_addr->sa_family != AF_INET6) continue;
    found = RawAddressOf(*entry->ifa_addr) == raw;
  }
  freeifaddrs(list);
  return found;
}

std::mutex& EndpointLock() {
  static std::mutex lock;
  return lock;
}

struct Endpoint {
  RawAddress address;
  uint16_t port = 0;
  bool administration = false;
};

// Listening sockets of the process: descriptor -> bound address and port,
// and whether the socket administers the process.
std::map<int, Endpoint>& Endpoints() {
  static std::map<int, Endpoint> endpoints;
  return endpoints;
}

// How many of them listen on each port, read without the lock: a target
// port that no listener has (every forwarded request's, as a rule) needs
// no look at the list.
std::array<std::atomic<uint16_t>, 65536>& PortListeners() {
  // Counts, not flags: two listeners on port 8080 at different addresses make 2, and closing one
  // leaves 1, so the port still gets the full check.
  static std::array<std::atomic<uint16_t>, 65536> counts{};
  return counts;
}

// The file is never read; the descriptor only holds a place in the table that AnswerOneInShortage
// can free.
int OpenReserveDescriptor() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

// An unspecified target matches a listener on any of this machine's addresses. For a wildcard
// listener the target itself must be a machine address, which is looked up after the lock is
// released. An address that does not parse gives false.
bool IsOwnEndpoint(std::string_view address, uint16_t port, bool administrationOnly) {
  if (PortListeners()[port].load(std::memory_order_acquire) == 0) return false;
  RawAddress target;
  if (!ParseRawAddress(address, target)) return false;
  bool bound = false, boundAnywhere = false;
  {
    std::lock_guard lock(EndpointLock());
    for (const auto& [fd, endpoint] : Endpoints()) {
      if (endpoint.port != port || (administrationOnly && !endpoint.administration)) continue;
      if (endpoint.address.IsUnspecified()) boundAnywhere = true;
      if (endpoint.address == target || (target.IsUnspecified() && IsMachineAddress(endpoint.address))) bound = true;
    }
  }
  return bound || (boundAnywhere && IsMachineAddress(target));
}

}  // namespace

void AnswerAndClose(int fd, std::string_view answer) {
  if (!answer.empty()) ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
  char sink[4096];
  // At most 16 reads of 4096 bytes, 65536 in all, so a client that keeps sending cannot hold the
  // loop here.
  for (int i = 0; i < 16 && ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
  }
  ::close(fd);
}

bool IsUnspecifiedAddress(const sockaddr_storage& address) {
  return RawAddressOf(reinterpret_cast<const sockaddr&>(address)).IsUnspecified();
}

bool IsOwnListeningEndpoint(std::string_view address, uint16_t port) { return IsOwnEndpoint(address, port, false); }

bool IsOwnAdministrationEndpoint(std::string_view address, uint16_t port) {
  return IsOwnEndpoint(address, port, true);
}

ListenSocket::ListenSocket() : loop_(Loop::Current()) {
  if (loop_ == nullptr) throw std::logic_error("ListenSocket needs a loop on this thread");
}

ListenSocket::ListenSocket(Loop& loop) : loop_(&loop) {}

ListenSocket::~ListenSocket() { Close(); }

// Calling it while listening returns true and applies no changed setting. fd_ is set only once
// bind, listen and AddFd have worked, so a failed call leaves the socket closed and can be
// repeated.
bool ListenSocket::Listen() {
  if (fd_ >= 0) return true;
  sockaddr_storage address;
  socklen_t length = 0;
  if (!MakeSocketAddress(addr_, port_, address, length)) {
    lastError_ = EINVAL;
    return false;
  }
  // Non-blocking is required: AcceptAll stops at EAGAIN, and a blocking accept4 would stall the
  // whole loop on an empty backlog.
  int fd = socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    lastError_ = errno;
    return false;
  }
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Accepted sockets inherit it, which spares one call per connection.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, backlog_ > 0 ? backlog_ : 5) != 0) {
    // errno is read before close, which may overwrite it.
    lastError_ = errno == EADDRINUSE ? kErrorAddressInUse : errno;
    close(fd);
    return false;
  }
  uint64_t token = loop_->AddFd(fd, EPOLLIN, this);
  if (token == 0) {
    lastError_ = errno;
    close(fd);
    return false;
  }
  fd_ = fd;
  fdToken_ = token;
  lastError_ = 0;
  // Failure is tolerated: reserveFd_ stays -1 and AcceptAll tries again after its next successful
  // accept.
  if (!shortageAnswer_.empty() && reserveFd_ < 0) reserveFd_ = OpenReserveDescriptor();
  length = sizeof address;
  boundAddress_ = sockaddr_storage{};
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    FormatSocketAddress(address, localAddr_, localPort_);
    boundAddress_ = address;
    const auto* in = reinterpret_cast<const sockaddr*>(&address);
    const uint16_t port = ntohs(in->sa_family == AF_INET ? reinterpret_cast<const sockaddr_in*>(in)->sin_port
                                                         : reinterpret_cast<const sockaddr_in6*>(in)->sin6_port);
    std::lock_guard lock(EndpointLock());
    auto [entry, added] = Endpoints().try_emplace(fd_);
    // An entry already under this descriptor number is overwritten, so its old port gives up its
    // count first.
    if (!added) PortListeners()[entry->second.port].fetch_sub(1, std::memory_order_release);
    entry->second = {RawAddressOf(*in), port, administration_};
    PortListeners()[port].fetch_add(1, std::memory_order_release);
  }
  return true;
}

// An IPv4-mapped bind gives nullptr as well, and so does the zeroed boundAddress_ left when
// getsockname fails.
const sockaddr_storage* ListenSocket::AcceptedLocal() const {
  // A wildcard bind says nothing about the address a client reached.
  if (boundAddress_.ss_family == AF_INET) {
    if (reinterpret_cast<const sockaddr_in&>(boundAddress_).sin_addr.s_addr != htonl(INADDR_ANY))
      return &boundAddress_;
  } else if (boundAddress_.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(boundAddress_);
    if (!IN6_IS_ADDR_UNSPECIFIED(&v6.sin6_addr) && !IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) return &boundAddress_;
  }
  return nullptr;
}

// The timer and the easing retry are cancelled before the fd_ test, since both callbacks capture
// this and the destructor relies on Close. A second call does nothing more.
void ListenSocket::Close() {
  if (retryTimer_ != 0) loop_->KillTimer(retryTimer_);
  retryTimer_ = 0;
  CancelPeerCloseRetry(*loop_, easing_);
  easing_ = 0;
  if (fd_ < 0) return;
  {
    // The entry goes before the descriptor is closed: afterwards another thread's Listen could get
    // the same number, and this erase would remove its entry.
    std::lock_guard lock(EndpointLock());
    if (auto found = Endpoints().find(fd_); found != Endpoints().end()) {
      PortListeners()[found->second.port].fetch_sub(1, std::memory_order_release);
      Endpoints().erase(found);
    }
  }
  // Must precede close, as epoll_ctl needs the descriptor still open.
  loop_->RemoveFd(fdToken_, fd_);
  close(fd_);
  fd_ = -1;
  fdToken_ = 0;
  if (reserveFd_ >= 0) close(reserveFd_);
  reserveFd_ = -1;
}

void ListenSocket::OnFdEvents(uint32_t) {
  if (retryTimer_ == 0 && !easing_) AcceptAll();
}

void ListenSocket::AcceptEased() {
  // Cleared first so that readiness events count again; passing true keeps the same shortage from
  // easing twice in a row.
  easing_ = 0;
  AcceptAll(true);
}

void ListenSocket::AcceptAll(bool eased) {
  // fd_ is tested each round because a handler may call Close. It must not destroy this socket,
  // which the loop still uses after the handler returns.
  while (fd_ >= 0) {
    socklen_t peerLength = sizeof acceptedPeer_;
    int fd = accept4(fd_, reinterpret_cast<sockaddr*>(&acceptedPeer_), &peerLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK) return;
      // These concern one call or one lost client; the next in the backlog may be fine.
      if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        lastError_ = error;
        // Connections held only for their peers' close go first, on their
        // loops' next turns; the client waits in the backlog meanwhile and
        // the accept is tried once more, once they have, before the
        // shortage shows.
        if (IsDescriptorShortage(error) && !eased) {
          // A non-zero id means AcceptEased will be called later; 0 means there is nothing to wait
          // for, and the shortage is handled now.
          easing_ = LetPeerCloseWaitsGo(*loop_, [this] { AcceptEased(); });
          if (easing_ != 0) return;
        }
        // Stays true when no reserve is tried. Answered without pause goes on to the next client,
        // neither answered nor pause means an empty backlog, and pause sets the timer.
        bool pause = true;
        const bool answered = IsDescriptorShortage(error) && reserveFd_ >= 0 && AnswerOneInShortage(pause);
        if (!answered && !pause) return;  // no client waited
        // Every retry fails alike until something is freed: the administrator
        // hears of it once a second, not ten times.
        static ThrottledLog shortage;
        shortage.Write("ky: cannot accept a client on " + localAddr_ + ":" + localPort_ + ": " +
                       SocketErrorDesc(error) +
                       (answered ? " (the client was given the shortage answer and closed)"
                                 : " (new clients wait in the backlog)"));
        if (!pause) continue;
        // The descriptor is edge-triggered, so clients already waiting raise no new event; without
        // this timer they could wait indefinitely.
        retryTimer_ = loop_->SetTimer(kAcceptRetryMs, [this] {
          retryTimer_ = 0;
          AcceptAll();
        });
        return;
      }
      lastError_ = error;
      LogBackgroundException("accept", SocketErrorDesc(error));
      return;
    }
    // A successful accept ends the shortage, so a later one in the same drain may ease again.
    eased = false;
    if (reserveFd_ < 0 && !shortageAnswer_.empty()) reserveFd_ = OpenReserveDescriptor();
    // A copy, so that the handler can replace OnSessionAvailable while it runs.
    auto handler = OnSessionAvailable;
    if (!handler) {
      close(fd);
      continue;
    }
    try {
      // The handler owns fd from here on, so the catch blocks only log and do not close it.
      handler(*this, fd);
    } catch (const std::exception& e) {
      LogBackgroundException("OnSessionAvailable", e.what());
    } catch (...) {
      LogBackgroundException("OnSessionAvailable", "unknown exception");
    }
  }
}

// Needs reserveFd_ >= 0, which AcceptAll checks.
bool ListenSocket::AnswerOneInShortage(bool& pause) {
  ::close(reserveFd_);
  const int fd = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  // Saved at once, because reopening the reserve can change errno.
  const int error = errno;
  if (fd >= 0) AnswerAndClose(fd, shortageAnswer_);
  // Comes after AnswerAndClose, which frees the descriptor the client used; opened earlier, the
  // reserve would find no room.
  reserveFd_ = OpenReserveDescriptor();
  // Another thread may have taken the descriptor let go: accepting pauses.
  pause = reserveFd_ < 0 || (fd < 0 && error != EAGAIN && error != EWOULDBLOCK);
  return fd >= 0;
}

}  // namespace ky
