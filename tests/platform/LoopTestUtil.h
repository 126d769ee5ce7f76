// Helpers for the runtime-layer tests: bounded loop runs and raw loopback
// peers built with plain system calls, so the layer is tested against the
// kernel rather than against itself.
#pragma once

#include "platform/Loop.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>

namespace ky::test {

// Runs the loop until `done` holds or `timeoutMs` passes; answers done().
inline bool RunUntil(Loop& loop, const std::function<bool()>& done, int timeoutMs = 5000) {
  uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(timeoutMs);
  while (!done()) {
    if (MonotonicMs() >= deadline) return false;
    loop.RunOnce(10);
  }
  return true;
}

// Runs the loop for `ms` milliseconds whatever happens.
inline void RunFor(Loop& loop, int ms) {
  uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(ms);
  while (MonotonicMs() < deadline) loop.RunOnce(5);
}

// A connected loopback TCP pair of blocking descriptors: {client, accepted}.
// family AF_INET (127.0.0.1) or AF_INET6 (::1); {-1, -1} when unavailable.
inline std::pair<int, int> TcpPair(int family = AF_INET) {
  int listener = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return {-1, -1};
  sockaddr_storage address{};
  socklen_t length;
  if (family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof(sockaddr_in);
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    v6->sin6_family = AF_INET6;
    v6->sin6_addr = in6addr_loopback;
    length = sizeof(sockaddr_in6);
  }
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener, 4) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(listener);
    return {-1, -1};
  }
  int client = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(client, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    close(client);
    close(listener);
    return {-1, -1};
  }
  int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);
  return {client, accepted};
}

// Descriptors the process holds open now: a leaked socket shows as a
// larger count.
inline int OpenDescriptorCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

inline void WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Reads until end of stream (or error); answers what arrived.
inline std::string ReadToEnd(int fd) {
  std::string data;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return data;
    data.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace ky::test
