// The least a keep-alive HTTP server can do on this machine: two threads,
// each with its own listening socket (SO_REUSEPORT) and epoll set, read a
// request and send one fixed answer (the head and a body of --body-size
// bytes, at most 16 KiB, which a loopback socket takes in one
// send) for every request head read, parsing nothing. The proxy
// benchmarks run it beside the proxies on the same cores, so that their
// rates can be read against what the kernel alone allows.
//   ky_answer_floor --port P [--body-size N]
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

void Serve(uint16_t port, const std::string& answer) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(listener, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1024) != 0) {
    std::perror("listen");
    std::exit(1);
  }
  const int poll = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = listener;
  ::epoll_ctl(poll, EPOLL_CTL_ADD, listener, &event);
  epoll_event events[64];
  std::vector<char> buffer(16384);
  for (;;) {
    const int count = ::epoll_wait(poll, events, 64, -1);
    for (int i = 0; i < count; ++i) {
      const int fd = events[i].data.fd;
      if (fd == listener) {
        int client;
        while ((client = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
          epoll_event added{};
          added.events = EPOLLIN;
          added.data.fd = client;
          ::epoll_ctl(poll, EPOLL_CTL_ADD, client, &added);
        }
        continue;
      }
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) {
        ::close(fd);
        continue;
      }
      // One answer for each head that ends in what was read (a head whose
      // end is split between two reads is missed: the load clients'
      // small heads come in one piece).
      std::string_view read(buffer.data(), static_cast<size_t>(n));
      for (size_t at = read.find("\r\n\r\n"); at != std::string_view::npos; at = read.find("\r\n\r\n", at + 4))
        ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  long port = 0, bodySize = 1024;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--port") == 0) {
      port = std::atol(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--body-size") == 0) {
      bodySize = std::atol(argv[i + 1]);
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (port < 1 || port > 65535 || bodySize < 0 || bodySize > 16384) {
    std::fprintf(stderr, "usage: ky_answer_floor --port P [--body-size N up to 16384]\n");
    return 2;
  }
  std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                       std::to_string(bodySize) + "\r\nCache-Control: max-age=3600\r\n\r\n";
  answer.append(static_cast<size_t>(bodySize), 'x');
  std::thread second(Serve, static_cast<uint16_t>(port), std::cref(answer));
  Serve(static_cast<uint16_t>(port), answer);
  second.join();
  return 0;
}
