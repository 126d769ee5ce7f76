// c-ares driven by the loop. c-ares tells which sockets it wants watched
// (OnSocketState); each gets an edge-triggered registration, and after
// processing one the socket is polled once more so that nothing left unread
// waits for an edge that will not come. The one loop timer always stands for
// c-ares' nearest time-out. c-ares calls back from inside ares_process_fd;
// those results are queued and handed out from a posted message, where an
// owner's handler may start or cancel lookups freely.
#include "platform/DnsResolver.h"

#include "platform/NumericAddress.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/epoll.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace ky {

namespace {

constexpr size_t kMaxNamesToConfirm = 4;

// An address in network byte order. Only the first Length() bytes count; any family other than
// AF_INET is taken as 16 bytes long.
struct Address {
  int family = 0;
  unsigned char bytes[16] = {};
  size_t Length() const { return family == AF_INET ? 4 : 16; }
};

// Numeric IPv4 or IPv6 text (brackets allowed) to bytes; IPv4-mapped IPv6
// becomes IPv4.
bool ParseAddress(const std::string& text, Address& out) {
  RawAddress raw;
  if (!ParseRawAddress(text, raw)) return false;
  // The IPv4 part is bytes 12 to 15 of the 16. With the mapped form folded away, two addresses can
  // be compared by family and bytes alone.
  if (raw.IsV4Mapped()) {
    out.family = AF_INET;
    std::memcpy(out.bytes, raw.bytes + 12, 4);
  } else {
    out.family = AF_INET6;
    std::memcpy(out.bytes, raw.bytes, 16);
  }
  return true;
}

std::string FormatAddress(const Address& address) {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(address.family, address.bytes, text, sizeof text);
  return text;
}

// Resolvers of different loops may be constructed on several threads at once; call_once lets one
// of them initialise c-ares while the others wait for it.
void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

int FamilyOf(TDnsFamily family) {
  return family == dnsIPv4 ? AF_INET : family == dnsIPv6 ? AF_INET6 : AF_UNSPEC;
}

}  // namespace

std::string DnsErrorText(int error) { return ares_strerror(error); }

// One lookup, kept in requests_ from Start until it is delivered or cancelled, so also while its
// result waits in completed_. A forward lookup leaves address, names and nameIndex unused.
struct DnsResolver::Request {
  bool reverse = false;
  HandleId owner = 0;
  TDnsFamily family = dnsAny;
  std::string host;
  // Reverse only: the address asked about, and what each candidate name must resolve back to.
  Address address;
  LookupCallback lookupDone;
  ReverseCallback reverseDone;
  std::vector<std::string> names;  // reverse: candidates to confirm
  size_t nameIndex = 0;
};

// What a c-ares callback gets: the lookup's id, never a pointer to it, so a
// cancelled lookup's late answer finds nothing.
struct DnsResolver::Query {
  DnsResolver* resolver;
  uint64_t id;
};

// The registration of one c-ares socket. The loop holds a pointer to it from AddFd on, so RemoveFd
// has to come before the Watch is erased while the loop lives. Token 0 means not registered; read
// and write are the interest last registered.
struct DnsResolver::Watch final : FdWatcher {
  DnsResolver* resolver = nullptr;
  int fd = -1;
  uint64_t token = 0;
  bool read = false;
  bool write = false;
  // Process takes fd by value because c-ares may close the socket during the call, which erases
  // this Watch.
  void OnFdEvents(uint32_t events) override { resolver->Process(fd, events); }
};

DnsResolver::DnsResolver(Loop& loop) : Handle(loop) {
  InitLibrary();
  ares_options options{};
  options.sock_state_cb = &DnsResolver::OnSocketState;
  options.sock_state_cb_data = this;
  ares_channel channel = nullptr;
  int status = ares_init_options(&channel, &options, ARES_OPT_SOCK_STATE_CB);
  if (status != ARES_SUCCESS) throw std::runtime_error("c-ares: " + DnsErrorText(status));
  channel_ = channel;
}

// The order matters: loop registrations go first, while their tokens and watches still exist, and
// destroying_ is set before ares_destroy, whose callbacks then only free their own memory and
// leave the emptied maps alone.
DnsResolver::~DnsResolver() {
  if (!loopGone_ && GetLoop() != nullptr) {
    for (auto& [fd, watch] : watches_) GetLoop()->RemoveFd(watch->token, fd);
    if (timerId_ != 0) GetLoop()->KillTimer(timerId_);
  }
  watches_.clear();
  timerId_ = 0;
  destroying_ = true;
  requests_.clear();
  ares_destroy(channel_);  // calls back every open query with ARES_EDESTRUCTION
}

void DnsResolver::LoopEnded() {
  // The loop's descriptors and timers are gone with it; c-ares keeps its
  // sockets until the resolver is destroyed.
  loopGone_ = true;
  // With token 0 and loopGone_ set, a later SocketState call neither removes nor adds anything on
  // the ended loop.
  for (auto& [fd, watch] : watches_) watch->token = 0;
  timerId_ = 0;
  completed_.clear();
  requests_.clear();
}

DnsResolver& DnsResolver::ForLoop(Loop& loop) { return OnePerLoop<DnsResolver>(loop); }

bool DnsResolver::SetServers(const std::string& servers) {
  return ares_set_servers_ports_csv(channel_, servers.c_str()) == ARES_SUCCESS;
}

// ---- starting and cancelling ----------------------------------------------

uint64_t DnsResolver::Start(Request request) {
  // Ids start at 1 and are not reused, so 0 stays free and a late answer cannot hit a newer
  // lookup.
  uint64_t id = nextId_++;
  requests_.emplace(id, std::make_unique<Request>(std::move(request)));
  return id;
}

uint64_t DnsResolver::Lookup(const std::string& host, TDnsFamily family, LookupCallback callback, HandleId owner) {
  Request request;
  request.owner = owner;
  request.family = family;
  request.host = host;
  request.lookupDone = std::move(callback);
  // The request is stored before any query starts, since c-ares may answer from inside the
  // starting call and OnAddrInfo must find the id.
  uint64_t id = Start(std::move(request));
  Address numeric;
  if (ParseAddress(host, numeric)) {
    // Numeric IPv6 text asked for as dnsIPv4 ends in ARES_ENOTFOUND; with dnsAny it comes back in
    // inet_ntop's spelling. Mapped IPv6 counts as IPv4 here, so it does not fit dnsIPv6.
    bool fits = family == dnsAny || FamilyOf(family) == numeric.family;
    if (fits)
      Complete(id, ARES_SUCCESS, {FormatAddress(numeric)}, {});
    else
      Complete(id, ARES_ENOTFOUND, {}, {});
  } else if (host.empty() || loopGone_) {
    Complete(id, ARES_EBADNAME, {}, {});
  } else {
    StartForward(id, host, FamilyOf(family));
  }
  return id;
}

uint64_t DnsResolver::ReverseLookup(const std::string& address, ReverseCallback callback, HandleId owner) {
  Request request;
  request.reverse = true;
  request.owner = owner;
  request.host = address;
  request.reverseDone = std::move(callback);
  // Parsed before the request is moved into the map; StartReverse reads the address from there.
  bool numeric = ParseAddress(address, request.address);
  uint64_t id = Start(std::move(request));
  if (!numeric || loopGone_)
    Complete(id, ARES_EBADNAME, {}, {});
  else
    StartReverse(id);
  return id;
}

// Only the request goes. A running c-ares query or a queued Completion is left alone; each looks
// the id up again later and is dropped when it finds nothing.
bool DnsResolver::Cancel(uint64_t id) { return requests_.erase(id) > 0; }

// Serves both plain lookups and the confirmation step of reverse ones; OnAddrInfo tells them apart
// by the request's reverse flag.
void DnsResolver::StartForward(uint64_t id, const std::string& name, int family) {
  ares_addrinfo_hints hints{};
  hints.ai_family = family;
  // Without this flag c-ares would reorder the addresses by its own preference rules.
  hints.ai_flags = ARES_AI_NOSORT;
  ares_getaddrinfo(channel_, name.c_str(), nullptr, &hints, &DnsResolver::OnAddrInfo, new Query{this, id});
  // The new query may time out sooner than what the timer stands for.
  UpdateTimer();
}

void DnsResolver::StartReverse(uint64_t id) {
  const Address& address = requests_.at(id)->address;
  ares_gethostbyaddr(channel_, address.bytes, static_cast<int>(address.Length()), address.family,
                     &DnsResolver::OnHostByAddr, new Query{this, id});
  UpdateTimer();
}

// ---- answers from c-ares --------------------------------------------------

void DnsResolver::OnAddrInfo(void* arg, int status, int /*timeouts*/, ares_addrinfo* result) {
  // c-ares calls back once for each query, on failure and destruction too, so ownership of the
  // Query is taken here before any early return.
  std::unique_ptr<Query> query(static_cast<Query*>(arg));
  DnsResolver* self = query->resolver;
  std::vector<std::string> addresses;
  if (status == ARES_SUCCESS && result != nullptr) {
    for (ares_addrinfo_node* node = result->nodes; node != nullptr; node = node->ai_next) {
      Address address;
      if (node->ai_family == AF_INET) {
        address.family = AF_INET;
        std::memcpy(address.bytes, &reinterpret_cast<sockaddr_in*>(node->ai_addr)->sin_addr, 4);
      } else if (node->ai_family == AF_INET6) {
        address.family = AF_INET6;
        std::memcpy(address.bytes, &reinterpret_cast<sockaddr_in6*>(node->ai_addr)->sin6_addr, 16);
      } else {
        continue;
      }
      std::string text = FormatAddress(address);
      // inet_ntop gives equal addresses equal text, so comparing texts is enough to drop
      // duplicates.
      if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) addresses.push_back(text);
    }
  }
  // The result belongs to the callback, so it is freed before the returns for a destroyed resolver
  // or a cancelled lookup.
  if (result != nullptr) ares_freeaddrinfo(result);
  if (self->destroying_) return;
  auto it = self->requests_.find(query->id);
  if (it == self->requests_.end()) return;  // cancelled
  // Success with no IPv4 or IPv6 address in it becomes an error, so a plain lookup that reports 0
  // has at least one address.
  if (status == ARES_SUCCESS && addresses.empty()) status = ARES_ENODATA;
  Request& request = *it->second;
  if (!request.reverse) {
    self->Complete(query->id, status, std::move(addresses), {});
    return;
  }
  // Forward confirmation of request.names[nameIndex].
  for (const auto& text : addresses) {
    Address found;
    if (ParseAddress(text, found) && found.family == request.address.family &&
        std::memcmp(found.bytes, request.address.bytes, found.Length()) == 0) {
      self->Complete(query->id, ARES_SUCCESS, {}, request.names[request.nameIndex]);
      return;
    }
  }
  // A failed forward query and one without a match are treated alike. With two names, a miss on
  // the first makes nameIndex 1 and starts the second; another miss makes it 2, and Confirm ends
  // the lookup with kDnsNotConfirmed.
  ++request.nameIndex;
  self->Confirm(query->id);
}

void DnsResolver::OnHostByAddr(void* arg, int status, int /*timeouts*/, hostent* host) {
  std::unique_ptr<Query> query(static_cast<Query*>(arg));
  DnsResolver* self = query->resolver;
  if (self->destroying_) return;
  auto it = self->requests_.find(query->id);
  if (it == self->requests_.end()) return;
  if (status != ARES_SUCCESS || host == nullptr || host->h_name == nullptr) {
    self->Complete(query->id, status != ARES_SUCCESS ? status : ARES_ENOTFOUND, {}, {});
    return;
  }
  Request& request = *it->second;
  // Trailing dots are cut so that "a.b." and "a.b" count as one name. The cap bounds the forward
  // queries one answer can cause: of six distinct names the first four are tried.
  auto add = [&](const char* name) {
    std::string text(name);
    while (!text.empty() && text.back() == '.') text.pop_back();
    if (!text.empty() && request.names.size() < kMaxNamesToConfirm &&
        std::find(request.names.begin(), request.names.end(), text) == request.names.end())
      request.names.push_back(text);
  };
  // The main name goes in before the aliases, so it is confirmed first and wins when several would
  // match.
  add(host->h_name);
  for (char** alias = host->h_aliases; alias != nullptr && *alias != nullptr; ++alias) add(*alias);
  request.nameIndex = 0;
  self->Confirm(query->id);
}

// One step of the confirmation chain: it starts the forward query for the current name, and
// OnAddrInfo either completes the lookup or advances nameIndex and calls this again.
void DnsResolver::Confirm(uint64_t id) {
  Request& request = *requests_.at(id);
  if (request.nameIndex >= request.names.size()) {
    Complete(id, kDnsNotConfirmed, {}, {});
    return;
  }
  StartForward(id, request.names[request.nameIndex], request.address.family);
}

// ---- delivery -------------------------------------------------------------

void DnsResolver::Complete(uint64_t id, int error, std::vector<std::string> addresses, std::string name) {
  // The request stays in requests_, so Cancel still works between the answer and its delivery.
  completed_.push_back(Completion{id, error, std::move(addresses), std::move(name)});
  // One posted message serves all results queued before it is handled.
  if (!deliverPosted_) deliverPosted_ = PostMessage(kMsgDeliver);
}

void DnsResolver::DeliverMessage(Message& message) {
  if (message.message == kMsgDeliver) {
    // Cleared before Deliver, so that a result queued by a callback posts a message of its own.
    deliverPosted_ = false;
    Deliver();
    return;
  }
  Handle::DeliverMessage(message);
}

void DnsResolver::Deliver() {
  // Only what is queued now: lookups a callback starts come in a later turn.
  size_t count = completed_.size();
  while (count-- > 0 && !completed_.empty()) {
    Completion done = std::move(completed_.front());
    completed_.pop_front();
    auto it = requests_.find(done.id);
    if (it == requests_.end()) continue;  // cancelled
    // The request leaves the map before its callback runs, so the callback may change the map
    // freely, and cancelling its own id there answers false.
    std::unique_ptr<Request> request = std::move(it->second);
    requests_.erase(it);
    if (request->owner != 0 && (GetLoop() == nullptr || !GetLoop()->HoldsHandle(request->owner))) continue;
    // A throwing callback is logged and the remaining results are still delivered.
    try {
      if (request->reverse) {
        if (request->reverseDone) request->reverseDone(done.error, std::move(done.name));
      } else if (request->lookupDone) {
        request->lookupDone(done.error, std::move(done.addresses));
      }
    } catch (const std::exception& e) {
      LogBackgroundException("name lookup", e.what());
    } catch (...) {
      LogBackgroundException("name lookup", "unknown exception");
    }
    if (loopGone_) return;
  }
  // Normally a message is already posted for what is left; this posts again when an earlier
  // PostMessage did not succeed.
  if (!completed_.empty() && !deliverPosted_) deliverPosted_ = PostMessage(kMsgDeliver);
}

// ---- sockets and time-outs ------------------------------------------------

void DnsResolver::OnSocketState(void* data, int fd, int read, int write) {
  static_cast<DnsResolver*>(data)->SocketState(fd, read != 0, write != 0);
}

void DnsResolver::SocketState(int fd, bool read, bool write) {
  // ares_destroy closes its sockets and may report them here after watches_ has been emptied.
  if (destroying_) return;
  Loop* loop = loopGone_ ? nullptr : GetLoop();
  auto it = watches_.find(fd);
  if (!read && !write) {
    if (it == watches_.end()) return;
    if (loop != nullptr) loop->RemoveFd(it->second->token, fd);
    watches_.erase(it);  // a Watch may be erased from inside its own event: it touches nothing after
    return;
  }
  if (it == watches_.end()) {
    auto watch = std::make_unique<Watch>();
    watch->resolver = this;
    watch->fd = fd;
    it = watches_.emplace(fd, std::move(watch)).first;
  }
  Watch& watch = *it->second;
  // c-ares may report an unchanged interest again; a live registration is then kept as it is.
  if (watch.token != 0 && watch.read == read && watch.write == write) return;
  if (loop == nullptr) return;
  if (watch.token != 0) loop->RemoveFd(watch.token, fd);
  watch.read = read;
  watch.write = write;
  // Re-adding reports the current readiness as a fresh edge.
  watch.token = loop->AddFd(fd, (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u), &watch);
}

void DnsResolver::Process(int fd, uint32_t events) {
  // A hang-up or error counts as both readable and writable, so c-ares touches the socket and
  // finds the failure itself.
  bool readable = (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0;
  bool writable = (events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) != 0;
  ares_process_fd(channel_, readable ? fd : ARES_SOCKET_BAD, writable ? fd : ARES_SOCKET_BAD);
  // Edge-triggered: take whatever is still waiting on the socket now.
  for (int round = 0; round < 16 && !loopGone_; ++round) {
    // Looked up afresh in each round, because the processing before it may have closed the socket
    // and erased its watch.
    auto it = watches_.find(fd);
    if (it == watches_.end() || !it->second->read) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) != 1 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) break;
    ares_process_fd(channel_, fd, ARES_SOCKET_BAD);
  }
  UpdateTimer();
}

void DnsResolver::UpdateTimer() {
  if (loopGone_ || GetLoop() == nullptr) return;
  if (timerId_ != 0) GetLoop()->KillTimer(timerId_);
  timerId_ = 0;
  timeval wait{};
  // Null means that no query is waiting, so no timer is left running.
  if (ares_timeout(channel_, nullptr, &wait) == nullptr) return;
  // Rounded up to whole milliseconds, since a timer firing early would find nothing expired: 1 s
  // and 500001 us give 1000 + 501 = 1501 ms.
  uint64_t ms = static_cast<uint64_t>(wait.tv_sec) * 1000u + (static_cast<uint64_t>(wait.tv_usec) + 999u) / 1000u;
  timerId_ = GetLoop()->SetTimer(ms, [this] {
    // Cleared before c-ares runs, as this timer has fired. An answer handled below may start a
    // confirmation query that sets a new timer, which the final UpdateTimer then replaces.
    timerId_ = 0;
    // With no socket given, c-ares only handles expired queries, by retrying or failing them.
    ares_process_fd(channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    UpdateTimer();
  });
}

}  // namespace ky
