// Multi-threaded socket server: a listening socket whose accepted
// connections are served by other threads.
//
// The listening socket (owned by a listener thread) only accepts and hands
// the raw descriptor to its owner through OnCreateClient. A connection object
// is registered, given the descriptor and started later, by whichever worker
// thread adopts it (AfterClientCreated), so its socket events arrive in that
// worker from then on. The client list is shared between those threads and
// guarded by the client-list lock; it does not own the clients (the
// listener's pools do), and the listener removes a connection when it comes
// back from its worker. The one exception: when the list is full, a
// listed connection that is not serving a request makes room for a new
// one. First goes one of an address that holds more listed connections
// than its share (AddressShare, the listener's ConnectionsPerIP), whatever
// the age of its head: of the address furthest beyond its share, the one
// that has waited longest. Else one that has had its last answer and only
// waits for its peer to close; else a kept connection idle between
// requests or a head unfinished for SlowHeadMs; the longest wait first.
// It is taken out of the list and its worker closes it, or lists it again
// when it has started a request meanwhile. Only an accept over the limit
// looks through the list, once; the listed connections of each address
// are counted as they are listed and taken out.
#pragma once

#include "engine/server/ClientAddressCounts.h"
#include "platform/ListenSocket.h"
#include "platform/NumericAddress.h"
#include "platform/SslSocket.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ky {

class TCustomWSocketMTServer;

// One accepted connection. Every connection can speak TLS: the server that
// adopts it decides, per connection, whether it does (a plain one costs no
// TLS state).
class TWSocketMTClient : public SslSocket {
 public:
  TWSocketMTClient() = default;  // attached to the calling thread's loop
  explicit TWSocketMTClient(Loop& loop) : SslSocket(loop) {}

  // Sent by StartConnection when not empty, followed by the line end.
  std::string Banner;
  // The server that registered this client (set by AfterClientCreated).
  TCustomWSocketMTServer* Server = nullptr;

  // Adopts an accepted descriptor as a plain connection (the TLS server
  // switches TLS on afterwards); the peer address and port are cached
  // (GetPeerAddr, GetPeerPort) and the closed flag is cleared.
  bool Dup(int fd);
  // Sends Banner and the line end when Banner is not empty.
  virtual void StartConnection();
  // The session-closed handling of the current connection has run.
  bool Closed() const { return closed_; }

  // Set by the listener before adoption when the client must be refused (a
  // pool far over the client limit); a refused client never makes room for
  // itself.
  bool IsRefused() const { return refused_; }
  void SetRefused(bool value) { refused_ = value; }

  // Since when (milliseconds of MonotonicMs) a request head has been due
  // and is not complete; 0 while none is (a request is being served, or a
  // kept connection waits idle). Written by the connection's thread, read
  // by any thread that looks for a connection to close to make room.
  uint64_t HeadStartMs() const { return headStartMs_.load(std::memory_order_relaxed); }
  void SetHeadStartMs(uint64_t ms) { headStartMs_.store(ms, std::memory_order_relaxed); }
  // Since when a kept connection has waited idle for its next request
  // (its last one ended); 0 while it does not. Same threads as HeadStartMs.
  uint64_t IdleSinceMs() const { return idleSinceMs_.load(std::memory_order_relaxed); }
  void SetIdleSinceMs(uint64_t ms) { idleSinceMs_.store(ms, std::memory_order_relaxed); }
  // Since when the connection has had its last answer and only waits for
  // its peer to close; 0 while it does not. Same threads as HeadStartMs.
  uint64_t ClosingSinceMs() const { return closingSinceMs_.load(std::memory_order_relaxed); }
  void SetClosingSinceMs(uint64_t ms) { closingSinceMs_.store(ms, std::memory_order_relaxed); }
  // Since when the connection has waited in a way that lets a full
  // listener close it to make room: waiting to close, idle between
  // requests, or on a head unfinished for at least `headAgeMs` (counted
  // from its start); 0 when it may not go (a request is being served, or
  // its head is younger).
  uint64_t WaitingSinceMs(uint64_t nowMs, uint64_t headAgeMs) const;

 protected:
  // Runs once per connection: raises OnSessionClosed, then the server's
  // OnClientDisconnect (an exception from it is swallowed).
  void TriggerSessionClosed(int error) override;

 private:
  friend class TCustomWSocketMTServer;
  bool closed_ = false;
  bool refused_ = false;
  std::atomic<uint64_t> headStartMs_{0};
  std::atomic<uint64_t> idleSinceMs_{0};
  std::atomic<uint64_t> closingSinceMs_{0};
  // The handle the client had when it was listed: read by other threads
  // under the client-list lock (its own id may change as it detaches).
  HandleId listedHandle_ = 0;
  // Under the client-list lock: the peer address it is counted under, and
  // that address's count of listed connections while it is listed (else
  // stale: never read).
  RawAddress listedAddress_;
  uint32_t* listedCount_ = nullptr;
};

class TCustomWSocketMTServer {
 public:
  using CreateClientEvent = std::function<void(TCustomWSocketMTServer& sender, int fd)>;
  using ClientEvent = std::function<void(TCustomWSocketMTServer& sender, TWSocketMTClient& client, int error)>;

  static constexpr const char* kDefaultBanner = "Welcome to TcpSrv";
  static constexpr const char* kDefaultBannerTooBusy = "Sorry, too many clients";
  // The client list keeps room for this many whatever has left.
  static constexpr size_t kClientListKept = 1024;
  // A request head unfinished this long is slow: when the list is full, it
  // may make room for a new client (as an idle kept connection may).
  static constexpr uint64_t kDefaultSlowHeadMs = 2000;

  TCustomWSocketMTServer();  // on the calling thread's loop
  explicit TCustomWSocketMTServer(Loop& loop);
  virtual ~TCustomWSocketMTServer();
  TCustomWSocketMTServer(const TCustomWSocketMTServer&) = delete;
  TCustomWSocketMTServer& operator=(const TCustomWSocketMTServer&) = delete;

  // Raised in the listening thread for each accepted descriptor; the
  // handler owns it. Without a handler the descriptor is closed.
  CreateClientEvent OnCreateClient;
  // Raised by AfterClientCreated in the adopting thread.
  ClientEvent OnClientConnect;
  // Raised when a registered client's session closes, in its thread.
  ClientEvent OnClientDisconnect;

  // Listening socket settings and control (listener thread).
  void SetAddr(std::string address) { listen_.SetAddr(std::move(address)); }
  void SetPort(std::string port) { listen_.SetPort(std::move(port)); }
  void SetListenBacklog(int backlog) { listen_.SetListenBacklog(backlog); }
  // What a client accepted while the process has no descriptor left hears
  // before the close (ListenSocket::SetShortageAnswer). Listener thread.
  void SetShortageAnswer(std::string text) { listen_.SetShortageAnswer(std::move(text)); }
  const std::string& ShortageAnswer() const { return listen_.ShortageAnswer(); }
  const std::string& Addr() const { return listen_.Addr(); }
  const std::string& Port() const { return listen_.Port(); }
  int ListenBacklog() const { return listen_.ListenBacklog(); }
  // False with LastError (kErrorAddressInUse, EINVAL, errno) when it cannot listen.
  bool Listen() { return listen_.Listen(); }
  void Close() { listen_.Close(); }
  TSocketState State() const { return listen_.State(); }
  int LastError() const { return listen_.LastError(); }
  // The bound port (the chosen one when Port was "0").
  const std::string& GetXPort() const { return listen_.GetXPort(); }
  const std::string& GetXAddr() const { return listen_.GetXAddr(); }
  // Inside OnCreateClient: the accepted connection's peer and, unless the
  // socket listens on a wildcard address, its local address (for
  // Socket::PresetAddresses).
  const sockaddr_storage& AcceptedPeer() const { return listen_.AcceptedPeer(); }
  const sockaddr_storage* AcceptedLocal() const { return listen_.AcceptedLocal(); }

  // Any thread (taken under the client-list lock).
  std::string Banner() const;
  void SetBanner(std::string text);
  std::string BannerTooBusy() const;
  void SetBannerTooBusy(std::string text);
  // 0 or less: no limit.
  int32_t MaxClients() const;
  void SetMaxClients(int32_t value);
  // How long a head must have been unfinished before its connection may be
  // closed to make room, or counts against its address's share of slow
  // heads (kDefaultSlowHeadMs).
  uint64_t SlowHeadMs() const { return slowHeadMs_.load(std::memory_order_relaxed); }
  void SetSlowHeadMs(uint64_t value) { slowHeadMs_.store(value, std::memory_order_relaxed); }
  // How many listed connections one client address may hold before its
  // others are the first to make room (0 or less: no share). Any thread.
  int32_t AddressShare() const { return addressShare_.load(std::memory_order_relaxed); }
  void SetAddressShare(int32_t value) { addressShare_.store(value, std::memory_order_relaxed); }

  // Worker thread: registers Client (counted under its peer address: the
  // preset one, else the descriptor's), adopts fd and raises
  // OnClientConnect. Over MaxClients, a listed connection chosen by the
  // rule above is taken out of the list and sent msgConnClose with
  // kCloseToMakeRoom and the age from which its head may go, and Client
  // takes its place. False when there was none: Client has been sent
  // BannerTooBusy, nothing it sends is read, and the caller closes it once
  // that is sent.
  bool AfterClientCreated(TWSocketMTClient& client, int error, int fd);
  // The connection's thread: a connection taken out to make room that has
  // started a request meanwhile stays, and is listed again.
  void ListAgain(TWSocketMTClient& client);

  // Any thread, under the client-list lock.
  virtual int GetClientCount() const;
  // Nullptr when index is out of range.
  virtual TWSocketMTClient* GetClient(int index) const;
  bool IsClient(const TWSocketMTClient* client) const;
  // Takes client out of the list; true when it was there. `nowEmpty` tells
  // whether the list is empty afterwards (the listener's stop test).
  bool RemoveClient(const TWSocketMTClient* client, bool* nowEmpty = nullptr);
  // Forgets every client (the listener's last step; the pools own them).
  void ClearClients();
  // For walks of the list (hold it while using ClientsLocked).
  std::mutex& ClientListLock() const { return clientLock_; }
  const std::vector<TWSocketMTClient*>& ClientsLocked() const { return clients_; }

  // Raises OnClientDisconnect; called by a client's session-closed handling.
  virtual void TriggerClientDisconnect(TWSocketMTClient& client, int error);

 protected:
  // Raises OnClientConnect; the TLS variant extends it.
  virtual void TriggerClientConnect(TWSocketMTClient& client, int error);
  // Sets the client's transport before it adopts its descriptor: plain here
  // (a pooled object may have served an HTTPS listener before).
  virtual void PrepareClientTransport(TWSocketMTClient& client);
  // Raises OnCreateClient (or closes fd without a handler).
  virtual void TriggerCreateClient(int fd);

 private:
  void Hook();
  // Under the client-list lock: lists client and counts it under its
  // address; takes the one at `index` out of the list and its count.
  void ListLocked(TWSocketMTClient& client);
  void UnlistLocked(size_t index);
  // Under the client-list lock: takes the connection that makes room for
  // `newcomer` out of the list (the rule above); its handle then, or 0
  // when none may go. `headAgeMs`: the age from which its head may go.
  HandleId TakeRoomLocked(const TWSocketMTClient& newcomer, uint64_t& headAgeMs);

  ListenSocket listen_;
  mutable std::mutex clientLock_;
  std::vector<TWSocketMTClient*> clients_;  // guarded by clientLock_
  // The listed connections of each peer address (guarded by clientLock_);
  // an entry lives while its address has one.
  std::map<RawAddress, uint32_t, RawAddressOrder> listedPerAddress_;
  std::string banner_ = kDefaultBanner;     // guarded by clientLock_
  std::string bannerTooBusy_ = kDefaultBannerTooBusy;
  int32_t maxClients_ = 0;
  std::atomic<uint64_t> slowHeadMs_{kDefaultSlowHeadMs};
  std::atomic<int32_t> addressShare_{0};
};

// The same, as a complete component; adds no behaviour.
class TWSocketMTServer : public TCustomWSocketMTServer {
 public:
  using TCustomWSocketMTServer::TCustomWSocketMTServer;
};

// The TLS variant. When SslEnable is on, each adopted client gets the
// server's TLS settings and starts its handshake (server mode: it accepts
// one). The context is the owner's (the listener's): it must be initialised
// before Listen and outlive every connection's handshake start; the
// connections share it read-only.
class TSslWSocketMTServer : public TWSocketMTServer {
 public:
  TSslWSocketMTServer();
  explicit TSslWSocketMTServer(Loop& loop);

  bool SslEnable = false;
  TSslMode SslMode = sslModeServer;
  void SetSslContext(SslContext* context) { sslContext_ = context; }
  SslContext* GetSslContext() const { return sslContext_; }
  std::string SslAcceptableHosts;
  // Copied to each TLS client; raised in the client's worker thread with
  // the client as sender.
  SslSocket::Event OnSslHandshakeDone;

 protected:
  void TriggerClientConnect(TWSocketMTClient& client, int error) override;

 private:
  SslContext* sslContext_ = nullptr;
};

// The TLS variant of the connection; adds no behaviour.
class TSslWSocketMTClient : public TWSocketMTClient {
 public:
  using TWSocketMTClient::TWSocketMTClient;
};

}  // namespace ky
