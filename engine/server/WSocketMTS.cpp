#include "engine/server/WSocketMTS.h"

#include "engine/server/ThreadMessages.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <exception>

namespace ky {

// ---- TWSocketMTClient -------------------------------------------------------

bool TWSocketMTClient::Dup(int fd) {
  closed_ = false;
  // A pooled object may have served TLS before: this connection starts
  // plain until its server says otherwise.
  SetSslEnable(false);
  return SslSocket::Dup(fd);
}

void TWSocketMTClient::StartConnection() {
  if (Banner.empty()) return;
  std::string text = Banner;
  text += LineEnd();
  SendStr(text);
}

void TWSocketMTClient::TriggerSessionClosed(int error) {
  if (closed_) return;
  closed_ = true;
  SslSocket::TriggerSessionClosed(error);
  if (Server != nullptr) {
    try {
      Server->TriggerClientDisconnect(*this, error);
    } catch (...) {
      // A failing disconnect handler must not keep the connection from ending.
    }
  }
}

uint64_t TWSocketMTClient::WaitingSinceMs(uint64_t nowMs, uint64_t headAgeMs) const {
  if (const uint64_t closing = ClosingSinceMs(); closing != 0) return closing <= nowMs ? closing : 0;
  if (const uint64_t idle = IdleSinceMs(); idle != 0) return idle <= nowMs ? idle : 0;
  const uint64_t head = HeadStartMs();
  return head != 0 && head <= nowMs && nowMs - head >= headAgeMs ? head : 0;
}

// ---- TCustomWSocketMTServer ---------------------------------------------------

TCustomWSocketMTServer::TCustomWSocketMTServer() { Hook(); }

TCustomWSocketMTServer::TCustomWSocketMTServer(Loop& loop) : listen_(loop) { Hook(); }

TCustomWSocketMTServer::~TCustomWSocketMTServer() {
  listen_.Close();
  ClearClients();
}

void TCustomWSocketMTServer::Hook() {
  listen_.OnSessionAvailable = [this](ListenSocket&, int fd) { TriggerCreateClient(fd); };
}

void TCustomWSocketMTServer::TriggerCreateClient(int fd) {
  if (CreateClientEvent handler = OnCreateClient) {
    handler(*this, fd);
  } else {
    close(fd);
  }
}

std::string TCustomWSocketMTServer::Banner() const {
  std::lock_guard lock(clientLock_);
  return banner_;
}

void TCustomWSocketMTServer::SetBanner(std::string text) {
  std::lock_guard lock(clientLock_);
  banner_ = std::move(text);
}

std::string TCustomWSocketMTServer::BannerTooBusy() const {
  std::lock_guard lock(clientLock_);
  return bannerTooBusy_;
}

void TCustomWSocketMTServer::SetBannerTooBusy(std::string text) {
  std::lock_guard lock(clientLock_);
  bannerTooBusy_ = std::move(text);
}

int32_t TCustomWSocketMTServer::MaxClients() const {
  std::lock_guard lock(clientLock_);
  return maxClients_;
}

void TCustomWSocketMTServer::SetMaxClients(int32_t value) {
  std::lock_guard lock(clientLock_);
  maxClients_ = value;
}

void TCustomWSocketMTServer::ListLocked(TWSocketMTClient& client) {
  clients_.push_back(&client);
  client.listedCount_ = &++listedPerAddress_.try_emplace(client.listedAddress_, 0).first->second;
}

void TCustomWSocketMTServer::UnlistLocked(size_t index) {
  TWSocketMTClient* client = clients_[index];
  if (--*client->listedCount_ == 0) listedPerAddress_.erase(client->listedAddress_);
  clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(index));
}

// One pass over the list. Each connection that may go ranks by why: 0 its
// address is beyond its share (its excess first; of its connections one
// that only waits to close, then one idle between requests, then a head,
// whatever its age), 1 it only waits to close, 2 it waits idle or on a
// slow head; then the longest wait; of equal ones the one listed first: it
// was adopted first.
HandleId TCustomWSocketMTServer::TakeRoomLocked(const TWSocketMTClient& newcomer, uint64_t& headAgeMs) {
  const uint64_t now = MonotonicMs();
  const uint64_t slowHeadMs = SlowHeadMs();
  const int32_t share = AddressShare();
  struct Rank {
    int why = 3;
    uint32_t excess = 0;
    int wait = 0;  // beyond its share: 0 to close, 1 idle, 2 a head
    uint64_t since = 0;
    bool operator<(const Rank& other) const {
      if (why != other.why) return why < other.why;
      if (excess != other.excess) return excess > other.excess;
      if (wait != other.wait) return wait < other.wait;
      return since < other.since;
    }
  };
  size_t chosen = clients_.size();
  Rank best;
  for (size_t i = 0; i < clients_.size(); ++i) {
    const TWSocketMTClient* client = clients_[i];
    if (client == &newcomer || client->listedHandle_ == 0) continue;
    Rank rank;
    const uint32_t listed = *client->listedCount_;
    if (share > 0 && listed > static_cast<uint32_t>(share)) {
      // WaitingSinceMs tells its wait by the same marks, in the same order.
      const int wait = client->ClosingSinceMs() != 0 ? 0 : client->IdleSinceMs() != 0 ? 1 : 2;
      rank = {0, listed - static_cast<uint32_t>(share), wait, client->WaitingSinceMs(now, 0)};
    }
    if (rank.since == 0) {
      if (const uint64_t closing = client->ClosingSinceMs(); closing != 0 && closing <= now) {
        rank = {1, 0, 0, closing};
      } else {
        rank = {2, 0, 0, client->WaitingSinceMs(now, slowHeadMs)};
      }
    }
    if (rank.since != 0 && (chosen == clients_.size() || rank < best)) {
      chosen = i;
      best = rank;
    }
  }
  if (chosen == clients_.size()) return 0;
  headAgeMs = best.why == 0 ? 0 : slowHeadMs;
  const HandleId handle = clients_[chosen]->listedHandle_;
  UnlistLocked(chosen);
  return handle;
}

bool TCustomWSocketMTServer::AfterClientCreated(TWSocketMTClient& client, int error, int fd) {
  // Counted under its peer address: the one accept gave, when it was passed on.
  RawAddress peer;
  if (const sockaddr_storage* preset = client.PresetPeer()) {
    peer = RawAddressOf(reinterpret_cast<const sockaddr&>(*preset));
  } else {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      peer = RawAddressOf(reinterpret_cast<const sockaddr&>(address));
  }
  bool overLimit = false;
  HandleId madeRoom = 0;
  uint64_t headAgeMs = 0;
  {
    std::lock_guard lock(clientLock_);
    client.Server = this;
    client.listedHandle_ = client.GetHandle();
    client.listedAddress_ = peer;
    ListLocked(client);
    overLimit = maxClients_ > 0 && clients_.size() > static_cast<size_t>(maxClients_);
    if (overLimit && !client.IsRefused()) {
      madeRoom = TakeRoomLocked(client, headAgeMs);
      overLimit = madeRoom == 0;
    }
  }
  // Its worker closes it; a connection that ended meanwhile is gone with its
  // handle, and the message with it.
  if (madeRoom != 0) PostMessage(madeRoom, msgConnClose, kCloseToMakeRoom, static_cast<int64_t>(headAgeMs));
  client.OnDataSent = nullptr;
  PrepareClientTransport(client);
  client.Dup(fd);
  TriggerClientConnect(client, error);
  if (overLimit) {
    {
      std::lock_guard lock(clientLock_);
      client.Banner = bannerTooBusy_;
    }
    client.OnDataAvailable = nullptr;  // nothing a refused client sends is read
    client.StartConnection();
    return false;
  }
  return true;
}

void TCustomWSocketMTServer::ListAgain(TWSocketMTClient& client) {
  std::lock_guard lock(clientLock_);
  if (std::find(clients_.begin(), clients_.end(), &client) == clients_.end()) ListLocked(client);
}

int TCustomWSocketMTServer::GetClientCount() const {
  std::lock_guard lock(clientLock_);
  return static_cast<int>(clients_.size());
}

TWSocketMTClient* TCustomWSocketMTServer::GetClient(int index) const {
  std::lock_guard lock(clientLock_);
  if (index < 0 || static_cast<size_t>(index) >= clients_.size()) return nullptr;
  return clients_[static_cast<size_t>(index)];
}

bool TCustomWSocketMTServer::IsClient(const TWSocketMTClient* client) const {
  std::lock_guard lock(clientLock_);
  return std::find(clients_.begin(), clients_.end(), client) != clients_.end();
}

bool TCustomWSocketMTServer::RemoveClient(const TWSocketMTClient* client, bool* nowEmpty) {
  std::lock_guard lock(clientLock_);
  auto it = std::find(clients_.begin(), clients_.end(), client);
  bool found = it != clients_.end();
  if (found) UnlistLocked(static_cast<size_t>(it - clients_.begin()));
  // The room a burst of clients grew goes once most of them have left.
  if (clients_.capacity() > kClientListKept && clients_.size() < clients_.capacity() / 4) clients_.shrink_to_fit();
  if (nowEmpty != nullptr) *nowEmpty = clients_.empty();
  return found;
}

void TCustomWSocketMTServer::ClearClients() {
  std::lock_guard lock(clientLock_);
  clients_.clear();  // the clients may be gone already: not touched
  listedPerAddress_.clear();
}

void TCustomWSocketMTServer::PrepareClientTransport(TWSocketMTClient& client) {
  client.SetSslEnable(false);
  client.SetSslContext(nullptr);
}

void TCustomWSocketMTServer::TriggerClientConnect(TWSocketMTClient& client, int error) {
  if (ClientEvent handler = OnClientConnect) handler(*this, client, error);
}

void TCustomWSocketMTServer::TriggerClientDisconnect(TWSocketMTClient& client, int error) {
  if (ClientEvent handler = OnClientDisconnect) handler(*this, client, error);
}

// ---- TSslWSocketMTServer --------------------------------------------------------

TSslWSocketMTServer::TSslWSocketMTServer() {
  SetPort("443");
  SetAddr("0.0.0.0");
}

TSslWSocketMTServer::TSslWSocketMTServer(Loop& loop) : TWSocketMTServer(loop) {
  SetPort("443");
  SetAddr("0.0.0.0");
}

void TSslWSocketMTServer::TriggerClientConnect(TWSocketMTClient& client, int error) {
  TWSocketMTServer::TriggerClientConnect(client, error);
  if (error != 0 || client.State() != wsConnected || client.SslInUse()) return;
  if (client.CloseInvoked()) {
    // The handler is closing the client already: it goes without a
    // handshake, and nothing it queued may leave in plain text.
    if (SslEnable) client.DeleteBufferedData();
    return;
  }
  client.SetSslEnable(SslEnable);
  if (!SslEnable) return;
  client.SetSslMode(SslMode);
  client.SslAcceptableHosts = SslAcceptableHosts;
  client.SetSslContext(sslContext_);
  client.OnSslHandshakeDone = OnSslHandshakeDone;
  // Nothing has been read yet (the adoption's first pump is still queued),
  // so the whole conversation runs over TLS. A client that cannot start is
  // never served in plain text on a port that promised TLS.
  if (!client.StartSslHandshake()) {
    client.SetSslEnable(false);
    client.Abort();
  }
}

}  // namespace ky
