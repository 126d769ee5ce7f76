// Listening TCP socket on a Loop. It only accepts: each accepted descriptor
// (non-blocking, close-on-exec) goes to OnSessionAvailable, whose handler
// owns it and usually hands it to another thread, where a Socket adopts it
// with Dup. Every readiness edge is drained with accept4 until EAGAIN. When
// the process or system runs out of descriptors, a socket with a shortage
// answer lets go of a descriptor it keeps in reserve for one accept, writes
// the answer to the client and closes it, client after client; otherwise
// (and when out of memory) accepting pauses for kAcceptRetryMs instead of
// retrying in a tight loop, and the waiting clients stay in the backlog.
// Before either, the connections held only for their peers' close
// (PeerCloseWait.h) are let go, on every loop, and the accept is tried
// once more after they have.
#pragma once

#include "platform/Loop.h"
#include "platform/Socket.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace ky {

// Whether a connection to `address` (numeric IPv4 or IPv6, brackets
// allowed) and `port` would reach a socket this process listens on: one
// bound to that address, or one bound to the unspecified address while
// `address` is this machine's own (loopback, unspecified, or an interface
// address). Any thread.
bool IsOwnListeningEndpoint(std::string_view address, uint16_t port);
// The same for the sockets marked as administration listeners
// (SetAdministration): no client of this process connects to one of them,
// so nothing the process relays for others reaches its administration.
bool IsOwnAdministrationEndpoint(std::string_view address, uint16_t port);

// Whether `address` is the unspecified one (0.0.0.0, :: or ::ffff:0.0.0.0);
// true for a family other than IPv4 and IPv6.
bool IsUnspecifiedAddress(const sockaddr_storage& address);

// Ends a connection just accepted: writes `answer` without waiting (it
// fits a new socket's buffer), reads what the client sent already (a close
// with unread bytes would reset the connection, and the client could lose
// the answer) and closes the descriptor.
void AnswerAndClose(int fd, std::string_view answer);

class ListenSocket : private FdWatcher {
 public:
  static constexpr uint64_t kAcceptRetryMs = 100;

  ListenSocket();  // on the calling thread's loop
  explicit ListenSocket(Loop& loop);
  ~ListenSocket();
  ListenSocket(const ListenSocket&) = delete;
  ListenSocket& operator=(const ListenSocket&) = delete;

  // Handler owns fd. Without a handler the connection is closed at once.
  std::function<void(ListenSocket& sender, int fd)> OnSessionAvailable;

  void SetAddr(std::string address) { addr_ = std::move(address); }
  void SetPort(std::string port) { port_ = std::move(port); }
  void SetListenBacklog(int backlog) { backlog_ = backlog; }
  // Marks the listener, from its next Listen, as one that administers the
  // process (IsOwnAdministrationEndpoint).
  void SetAdministration(bool administration) { administration_ = administration; }
  // What a client accepted while no descriptor is left for it hears before
  // the close (see above); empty, the default, leaves it in the backlog.
  // Set before Listen.
  void SetShortageAnswer(std::string answer) { shortageAnswer_ = std::move(answer); }
  const std::string& ShortageAnswer() const { return shortageAnswer_; }
  const std::string& Addr() const { return addr_; }
  const std::string& Port() const { return port_; }
  int ListenBacklog() const { return backlog_; }

  // Binds (SO_REUSEADDR) a numeric IPv4/IPv6 address and listens. False with
  // LastError: kErrorAddressInUse when the address is taken, EINVAL for an address
  // or port that is not numeric, else the errno of the failing call.
  bool Listen();
  // Stops listening; no handler runs afterwards.
  void Close();

  TSocketState State() const { return fd_ >= 0 ? wsListening : wsClosed; }
  int LastError() const { return lastError_; }
  int HSocket() const { return fd_; }
  // The bound address and port (the chosen port when Port was "0").
  const std::string& GetXAddr() const { return localAddr_; }
  const std::string& GetXPort() const { return localPort_; }
  // Inside OnSessionAvailable: the peer of the connection being handed
  // over, and the local address it reached (nullptr when the socket listens
  // on a wildcard address: only the connection itself can tell).
  const sockaddr_storage& AcceptedPeer() const { return acceptedPeer_; }
  const sockaddr_storage* AcceptedLocal() const;

 private:
  void OnFdEvents(uint32_t events) override;
  // `eased`: the connections waiting for their peers' close were let go
  // for the shortage this call tries again after.
  void AcceptAll(bool eased = false);
  // The loops have let their waiting connections go (LetPeerCloseWaitsGo).
  void AcceptEased();
  // Out of descriptors: the reserve makes room to accept one client and
  // answer it; true when one was. `pause` tells whether accepting must
  // pause: the descriptor let go was taken meanwhile, or the reserve could
  // not be had back.
  bool AnswerOneInShortage(bool& pause);

  Loop* loop_;
  int fd_ = -1;
  uint64_t fdToken_ = 0;
  uint64_t retryTimer_ = 0;
  // The accept waits for the loops to let connections go (the retry's id
  // for CancelPeerCloseRetry; 0: it does not).
  uint64_t easing_ = 0;
  int lastError_ = 0;
  int backlog_ = 5;
  bool administration_ = false;
  int reserveFd_ = -1;
  std::string shortageAnswer_;
  std::string addr_ = "0.0.0.0";
  std::string port_ = "0";
  std::string localAddr_, localPort_;
  sockaddr_storage boundAddress_{};
  sockaddr_storage acceptedPeer_{};
};

}  // namespace ky
