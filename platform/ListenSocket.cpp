#include "platform/ListenSocket.h"

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace ky {

ListenSocket::ListenSocket() : loop_(Loop::Current()) {
  if (loop_ == nullptr) throw std::logic_error("ListenSocket needs a loop on this thread");
}

ListenSocket::ListenSocket(Loop& loop) : loop_(&loop) {}

ListenSocket::~ListenSocket() { Close(); }

bool ListenSocket::Listen() {
  if (fd_ >= 0) return true;
  sockaddr_storage address;
  socklen_t length = 0;
  if (!MakeSocketAddress(addr_, port_, address, length)) {
    lastError_ = EINVAL;
    return false;
  }
  int fd = socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    lastError_ = errno;
    return false;
  }
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, backlog_ > 0 ? backlog_ : 5) != 0) {
    lastError_ = errno == EADDRINUSE ? WSAEADDRINUSE : errno;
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
  length = sizeof address;
  boundAddress_ = sockaddr_storage{};
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    FormatSocketAddress(address, localAddr_, localPort_);
    boundAddress_ = address;
  }
  return true;
}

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

void ListenSocket::Close() {
  if (retryTimer_ != 0) loop_->KillTimer(retryTimer_);
  retryTimer_ = 0;
  if (fd_ < 0) return;
  loop_->RemoveFd(fdToken_, fd_);
  close(fd_);
  fd_ = -1;
  fdToken_ = 0;
}

void ListenSocket::OnFdEvents(uint32_t) {
  if (retryTimer_ == 0) AcceptAll();
}

void ListenSocket::AcceptAll() {
  while (fd_ >= 0) {
    socklen_t peerLength = sizeof acceptedPeer_;
    int fd = accept4(fd_, reinterpret_cast<sockaddr*>(&acceptedPeer_), &peerLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK) return;
      if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        lastError_ = error;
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
    auto handler = OnSessionAvailable;
    if (!handler) {
      close(fd);
      continue;
    }
    try {
      handler(*this, fd);
    } catch (const std::exception& e) {
      LogBackgroundException("OnSessionAvailable", e.what());
    } catch (...) {
      LogBackgroundException("OnSessionAvailable", "unknown exception");
    }
  }
}

}  // namespace ky
