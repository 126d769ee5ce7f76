#include "platform/ListenSocket.h"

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
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    FormatSocketAddress(address, localAddr_, localPort_);
  return true;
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
    int fd = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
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
