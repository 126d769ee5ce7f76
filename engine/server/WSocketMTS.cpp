#include "engine/server/WSocketMTS.h"

#include "engine/server/ThreadMessages.h"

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

uint64_t TWSocketMTClient::WaitingSinceMs(uint64_t nowMs, uint64_t slowHeadMs) const {
  if (const uint64_t idle = IdleSinceMs(); idle != 0) return idle <= nowMs ? idle : 0;
  const uint64_t head = HeadStartMs();
  return head != 0 && head <= nowMs && nowMs - head >= slowHeadMs ? head : 0;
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

// The longest wait goes first, idle or slow head alike; of equal ones the
// one listed first: it was adopted first.
HandleId TCustomWSocketMTServer::TakeLongestWaitingLocked(const TWSocketMTClient& newcomer) {
  const uint64_t now = MonotonicMs();
  const uint64_t slowHeadMs = SlowHeadMs();
  size_t longest = clients_.size();
  uint64_t oldestSince = 0;
  for (size_t i = 0; i < clients_.size(); ++i) {
    const TWSocketMTClient* client = clients_[i];
    if (client == &newcomer || client->listedHandle_ == 0) continue;
    const uint64_t since = client->WaitingSinceMs(now, slowHeadMs);
    if (since != 0 && (longest == clients_.size() || since < oldestSince)) {
      longest = i;
      oldestSince = since;
    }
  }
  if (longest == clients_.size()) return 0;
  const HandleId handle = clients_[longest]->listedHandle_;
  clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(longest));
  return handle;
}

bool TCustomWSocketMTServer::AfterClientCreated(TWSocketMTClient& client, int error, int fd) {
  bool overLimit = false;
  HandleId madeRoom = 0;
  {
    std::lock_guard lock(clientLock_);
    clients_.push_back(&client);
    client.Server = this;
    client.listedHandle_ = client.GetHandle();
    overLimit = maxClients_ > 0 && clients_.size() > static_cast<size_t>(maxClients_);
    if (overLimit && !client.IsRefused()) {
      madeRoom = TakeLongestWaitingLocked(client);
      overLimit = madeRoom == 0;
    }
  }
  // Its worker closes it; a connection that ended meanwhile is gone with its
  // handle, and the message with it.
  if (madeRoom != 0) PostMessage(madeRoom, msgConnClose, kCloseToMakeRoom);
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
  if (std::find(clients_.begin(), clients_.end(), &client) == clients_.end()) clients_.push_back(&client);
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
  if (found) clients_.erase(it);
  // The room a burst of clients grew goes once most of them have left.
  if (clients_.capacity() > kClientListKept && clients_.size() < clients_.capacity() / 4) clients_.shrink_to_fit();
  if (nowEmpty != nullptr) *nowEmpty = clients_.empty();
  return found;
}

void TCustomWSocketMTServer::ClearClients() {
  std::lock_guard lock(clientLock_);
  clients_.clear();  // the clients may be gone already: not touched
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
