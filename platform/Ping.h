// One ICMP echo on a loop: the round-trip time to a numeric IPv4 address.
// An ICMP datagram socket is used where the system allows it to this
// process (net.ipv4.ping_group_range), else a raw socket (CAP_NET_RAW); when
// neither can be opened the echo reports kEchoNotAllowed. The result always
// comes from the loop, never from inside Start, and never after Stop or the
// object's end.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Loop.h"

namespace ky {

// Results besides a round-trip time in milliseconds (0 or more).
constexpr int32_t kEchoNoReply = -1;     // no reply within the time-out
constexpr int32_t kEchoNotAllowed = -2;  // no ICMP socket may be opened

class Ping final : public FdWatcher {
 public:
  using DoneCallback = std::function<void(int32_t result)>;

  explicit Ping(Loop& loop);
  ~Ping();
  Ping(const Ping&) = delete;
  Ping& operator=(const Ping&) = delete;

  // Sends one echo request; `done` follows once with the round-trip time,
  // kEchoNoReply after timeoutMs (also for an address that is not numeric
  // IPv4 or cannot be sent to), or kEchoNotAllowed.
  void Start(const std::string& address, uint32_t timeoutMs, int ttl, DoneCallback done);
  // No result is reported after this.
  void Stop();
  bool Running() const { return running_; }

  void OnFdEvents(uint32_t events) override;

 private:
  void Finish(int32_t result);
  void CloseSocket();

  Loop& loop_;
  DoneCallback done_;
  bool running_ = false;
  bool raw_ = false;
  int fd_ = -1;
  uint64_t fdToken_ = 0;
  uint64_t timerId_ = 0;
  uint16_t id_ = 0;
  uint16_t sequence_ = 0;
  uint32_t address_ = 0;  // network order
  uint64_t sentMs_ = 0;
};

}  // namespace ky
