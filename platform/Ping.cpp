/*
 * Sends one ICMP echo request and reports its outcome through a callback run from the loop. Start
 * opens a socket, sends the packet and leaves two ways to finish: a matching reply in OnFdEvents
 * or the timer. Both end in Finish, which tears everything down through Stop before calling back.
 * Failures inside Start take the same route by a zero-delay timer.
 */
#include "platform/Ping.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace ky {

namespace {

// Shared by all Ping objects, hence atomic; it wraps after 65535. Relaxed order is enough because
// only the number itself matters.
std::atomic<uint16_t> nextSequence{1};

// Ones' complement sum over big-endian 16-bit words, an odd last byte counting as the high half.
// Folding repeats because a fold can carry again: 0x2FFFF gives 0x10001, then 0x0002. The result
// is in host order, so the caller applies htons.
uint16_t Checksum(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < length; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  if (length & 1) sum += static_cast<uint32_t>(data[length - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// The default payload of the platform's echo: 32 bytes.
constexpr size_t kPayloadSize = 32;

}  // namespace

Ping::Ping(Loop& loop) : loop_(loop) {}

Ping::~Ping() { Stop(); }

void Ping::Start(const std::string& address, uint32_t timeoutMs, int ttl, DoneCallback done) {
  // An echo still running is dropped here, and its callback never runs.
  Stop();
  done_ = std::move(done);
  running_ = true;
  in_addr parsed{};
  int result = kEchoNoReply;
  if (inet_pton(AF_INET, address.c_str(), &parsed) == 1) {
    address_ = parsed.s_addr;
    raw_ = false;
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd_ < 0) {
      raw_ = true;
      fd_ = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    }
    if (fd_ < 0) {
      result = kEchoNotAllowed;
    } else {
      ::setsockopt(fd_, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
      id_ = static_cast<uint16_t>(::getpid() ^ reinterpret_cast<uintptr_t>(this));
      sequence_ = nextSequence.fetch_add(1, std::memory_order_relaxed);
      uint8_t packet[sizeof(icmphdr) + kPayloadSize] = {};
      auto* header = reinterpret_cast<icmphdr*>(packet);
      header->type = ICMP_ECHO;
      header->un.echo.id = htons(id_);
      header->un.echo.sequence = htons(sequence_);
      // The letters run from "a" to "w" and start over: byte 22 is "w", byte 23 is "a" again.
      for (size_t i = 0; i < kPayloadSize; ++i) packet[sizeof(icmphdr) + i] = static_cast<uint8_t>('a' + i % 23);
      // Computed last, over the finished packet, while the checksum field is still zero as the
      // algorithm requires.
      header->checksum = htons(Checksum(packet, sizeof packet));
      sockaddr_in target{};
      target.sin_family = AF_INET;
      target.sin_addr = parsed;
      sentMs_ = MonotonicMs();
      if (::sendto(fd_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&target), sizeof target) ==
          static_cast<ssize_t>(sizeof packet)) {
        fdToken_ = loop_.AddFd(fd_, EPOLLIN, this);
        timerId_ = loop_.SetTimer(timeoutMs, [this] {
          // Cleared first, so that Stop does not kill a timer that has already fired.
          timerId_ = 0;
          Finish(kEchoNoReply);
        });
        return;
      }
      CloseSocket();
    }
  }
  // Reported from the loop, as every other result.
  timerId_ = loop_.SetTimer(0, [this, result] {
    timerId_ = 0;
    Finish(result);
  });
}

void Ping::OnFdEvents(uint32_t) {
  uint8_t buffer[1024];
  for (;;) {
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n <= 0) return;
    size_t offset = 0;
    if (raw_) {
      // A raw socket sees every ICMP packet with its IP header, our own
      // request on loopback included.
      if (static_cast<size_t>(n) < sizeof(iphdr)) continue;
      // The ihl field counts 32-bit words: 5 means a 20-byte IP header before the ICMP one.
      offset = static_cast<size_t>(reinterpret_cast<const iphdr*>(buffer)->ihl) * 4;
    }
    if (static_cast<size_t>(n) < offset + sizeof(icmphdr)) continue;
    const auto* header = reinterpret_cast<const icmphdr*>(buffer + offset);
    if (header->type != ICMP_ECHOREPLY || ntohs(header->un.echo.sequence) != sequence_) continue;
    // A datagram socket's identifier is the kernel's; it filters by it.
    if (raw_ && (ntohs(header->un.echo.id) != id_ || from.sin_addr.s_addr != address_)) continue;
    Finish(static_cast<int32_t>(MonotonicMs() - sentMs_));
    return;
  }
}

void Ping::Finish(int32_t result) {
  if (!running_) return;
  // Taken out before Stop, which clears done_. The callback runs last, with the members already
  // reset, so it may call Start again.
  DoneCallback done = std::move(done_);
  Stop();
  if (done) done(result);
}

void Ping::Stop() {
  running_ = false;
  done_ = nullptr;
  if (timerId_ != 0) {
    loop_.KillTimer(timerId_);
    timerId_ = 0;
  }
  CloseSocket();
}

void Ping::CloseSocket() {
  if (fd_ < 0) return;
  // Unregistered while the descriptor is still open, since its number can be reused after close.
  // The token is 0 when sending failed before AddFd.
  if (fdToken_ != 0) loop_.RemoveFd(fdToken_, fd_);
  fdToken_ = 0;
  ::close(fd_);
  fd_ = -1;
}

}  // namespace ky
