// Name lookups on a loop, with c-ares: its sockets are watched by the loop and
// its time-outs run as loop timers, so a lookup never blocks a thread.
//
// A result is always delivered from the loop (a posted message), never from
// inside the call that started it, not even for a numeric address. A lookup
// may name an owner handle: when that id is no longer registered in this
// loop by the time the result comes (the owner was detached, moved or
// destroyed), the callback is not called. Cancel(id) has the same effect.
//
// A reverse name counts only when it is forward-confirmed: the name must
// resolve back to the address, otherwise the lookup fails with
// kDnsNotConfirmed. IPv4-mapped IPv6 addresses are looked up as IPv4.
// Nothing is cached here.
//
// Errors are c-ares status codes (0 = success); DnsErrorText names them.
// Everything runs on the loop's thread.
#pragma once

#include "platform/Handle.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct ares_channeldata;
struct ares_addrinfo;
struct hostent;

namespace ky {

enum TDnsFamily { dnsAny, dnsIPv4, dnsIPv6 };

// c-ares status codes the callers test.
constexpr int kDnsNotFound = 4;       // ARES_ENOTFOUND: no such name / address
constexpr int kDnsNotConfirmed = 4;   // the reverse name does not lead back
constexpr int kDnsBadName = 8;        // ARES_EBADNAME: not a name / not an address
constexpr int kDnsTimeout = 12;       // ARES_ETIMEOUT

std::string DnsErrorText(int error);

class DnsResolver : public Handle {
 public:
  using LookupCallback = std::function<void(int error, std::vector<std::string> addresses)>;
  using ReverseCallback = std::function<void(int error, std::string name)>;

  // Throws std::runtime_error when c-ares cannot be set up.
  explicit DnsResolver(Loop& loop);
  ~DnsResolver() override;

  // The resolver of `loop`, made on first use and kept until the loop ends
  // (then it is dropped at the next call on that thread, or at thread exit).
  // On the loop's thread.
  static DnsResolver& ForLoop(Loop& loop);
  // Its loop has ended (OnePerLoop).
  bool LoopGone() const { return loopGone_; }

  // Name servers as "host[:port],..." in place of the system's; false when
  // the text is refused.
  bool SetServers(const std::string& servers);

  // Addresses of `host` as numeric texts, without duplicates, in the order
  // the resolver gives. Answers the lookup's id (never 0).
  uint64_t Lookup(const std::string& host, TDnsFamily family, LookupCallback callback, HandleId owner = 0);
  // The forward-confirmed name of a numeric address.
  uint64_t ReverseLookup(const std::string& address, ReverseCallback callback, HandleId owner = 0);
  // The callback of that lookup will not be called; false when it is not
  // (or no longer) pending.
  bool Cancel(uint64_t id);
  // Lookups started and not yet delivered or cancelled.
  size_t PendingCount() const { return requests_.size(); }

  void DeliverMessage(Message& message) override;

 protected:
  void LoopEnded() override;

 private:
  static constexpr uint32_t kMsgDeliver = kMessageRangeLow + 2;
  struct Request;
  struct Query;
  struct Watch;

  uint64_t Start(Request request);
  void StartForward(uint64_t id, const std::string& name, int family);
  void StartReverse(uint64_t id);
  void Confirm(uint64_t id);
  void Complete(uint64_t id, int error, std::vector<std::string> addresses, std::string name);
  void Deliver();
  void SocketState(int fd, bool read, bool write);
  void Process(int fd, uint32_t events);
  void UpdateTimer();

  static void OnAddrInfo(void* arg, int status, int timeouts, ::ares_addrinfo* result);
  static void OnHostByAddr(void* arg, int status, int timeouts, ::hostent* host);
  static void OnSocketState(void* data, int fd, int read, int write);

  ::ares_channeldata* channel_ = nullptr;
  bool loopGone_ = false;
  bool destroying_ = false;
  bool deliverPosted_ = false;
  uint64_t timerId_ = 0;
  uint64_t nextId_ = 1;
  std::unordered_map<uint64_t, std::unique_ptr<Request>> requests_;
  std::unordered_map<int, std::unique_ptr<Watch>> watches_;
  struct Completion {
    uint64_t id;
    int error;
    std::vector<std::string> addresses;
    std::string name;
  };
  std::deque<Completion> completed_;
};

}  // namespace ky
