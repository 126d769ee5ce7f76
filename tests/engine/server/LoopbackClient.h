// Blocking loopback client for the server tests: every call is bounded by a
// receive/send time-out, so a server that hangs fails the test instead of
// hanging it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

namespace ky::test {

// Polls `predicate` every 5 ms until it holds, for at most `timeoutMs`.
template <class Predicate>
bool WaitUntil(Predicate predicate, int timeoutMs = 5000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return predicate();
}

class LoopbackClient {
 public:
  LoopbackClient() = default;
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;
  LoopbackClient(LoopbackClient&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ~LoopbackClient() { Close(); }

  // From `source` when given (an address of 127.0.0.0/8), else 127.0.0.1.
  bool Connect(const std::string& port, int timeoutMs = 3000, const char* source = nullptr) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (source != nullptr) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      if (inet_pton(AF_INET, source, &local.sin_addr) != 1 ||
          bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::atoi(port.c_str())));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }

  bool Send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Like Send, for input the server may refuse before it has read all of it
  // (an over-long line, a head it rejects): its answer and close may cut the
  // write short, which is no failure. False only on other errors.
  bool SendMayBeCut(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return n < 0 && (errno == EPIPE || errno == ECONNRESET);
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Everything until the peer closes (or the time-out / an error).
  std::string ReadToEnd(bool* closed = nullptr) {
    std::string out;
    char buffer[16384];
    for (;;) {
      ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n > 0) {
        out.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (closed != nullptr) *closed = n == 0 || (n < 0 && errno == ECONNRESET);
      return out;
    }
  }

  // One answer with a Content-Length body; empty on time-out or close.
  std::string ReadAnswer() {
    for (;;) {
      size_t headEnd = pending_.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        size_t length = 0;
        size_t at = pending_.find("Content-Length: ");
        if (at != std::string::npos && at < headEnd) length = std::strtoul(pending_.c_str() + at + 16, nullptr, 10);
        size_t total = headEnd + 4 + length;
        if (pending_.size() >= total) {
          std::string answer = pending_.substr(0, total);
          pending_.erase(0, total);
          return answer;
        }
      }
      char buffer[16384];
      ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return std::string();
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }

  // True when the peer has closed (EOF or reset) within timeoutMs.
  bool WaitClosed(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
    }
    return false;
  }

  void ShutdownWrite() { shutdown(fd_, SHUT_WR); }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string pending_;
};

inline std::string Get(std::string_view path = "/", std::string_view extra = "") {
  std::string text = "GET ";
  text += path;
  text += " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  text += extra;
  text += "\r\n";
  return text;
}

// Raises the soft descriptor limit to the hard one.
inline void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace ky::test
