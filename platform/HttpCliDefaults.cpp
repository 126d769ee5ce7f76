/*
 * Gives the HTTP client its name lookups and its sockets. A lookup runs on the calling thread's
 * loop and answers through a callback, with IPv4 addresses moved to the front; Cancel takes the id
 * back and tells by its top bit whether a resolver lookup or a failure timer stands behind it. For
 * https, CreateSocket returns a socket with TLS still off, and StartTls later begins the handshake
 * on that same socket.
 */
#include "platform/HttpCliDefaults.h"

#include "platform/DnsResolver.h"
#include "platform/Loop.h"
#include "platform/SslSocket.h"

#include <algorithm>
#include <stdexcept>

namespace ky {

uint64_t HttpCliDnsResolver::Lookup(const std::string& host, Callback done) {
  Loop* loop = Loop::Current();
  if (loop == nullptr) return ++failureId_ | (1ull << 63);  // no loop: nothing can be delivered
  loopId_ = loop->ThreadId();
  try {
    // ForLoop is evaluated before the lambda takes over done, so when it throws, the catch below
    // still holds a usable callback.
    return DnsResolver::ForLoop(*loop).Lookup(host, dnsAny, [done = std::move(done)](int error, std::vector<std::string> addresses) {
      std::stable_partition(addresses.begin(), addresses.end(),
                            [](const std::string& address) { return address.find(':') == std::string::npos; });
      done(error, std::move(addresses));
    });
  } catch (const std::runtime_error&) {
    // c-ares could not be set up: the lookup fails, from the loop as always.
    const uint64_t id = ++failureId_ | (1ull << 63);
    failureTimers_[id] = loop->SetTimer(0, [this, id, done] {
      // Erased before done runs, so a Cancel of this id from inside the callback finds no timer to
      // kill.
      failureTimers_.erase(id);
      done(kDnsNotFound, {});
    });
    return id;
  }
}

void HttpCliDnsResolver::Cancel(uint64_t id) {
  Loop* loop = Loop::Current();
  if (loop == nullptr) return;
  if ((id >> 63) != 0) {
    auto it = failureTimers_.find(id);
    if (it != failureTimers_.end()) {
      loop->KillTimer(it->second);
      failureTimers_.erase(it);
    }
    return;
  }
  // An id means something only to the resolver that issued it; on another loop it could match a
  // different lookup.
  if (loop->ThreadId() != loopId_) return;
  DnsResolver::ForLoop(*loop).Cancel(id);
}

SslContext* DefaultClientSslContext() {
  static SslContext* context = [] {
    auto* made = new SslContext;  // kept for the life of the process
    made->SslVerifyPeer = true;
    made->SslVerifyPeerModes = SslVerifyMode_PEER;
    // A failure is remembered too: the static then holds nullptr, and later calls return that
    // without another attempt.
    if (!made->InitContext(sslContextClient)) {
      delete made;
      return static_cast<SslContext*>(nullptr);
    }
    return made;
  }();
  return context;
}

SslContext* HttpCliSslSocketFactory::Context() const { return context_ ? context_ : DefaultClientSslContext(); }

std::unique_ptr<Socket> HttpCliSslSocketFactory::CreateSocket(Loop& loop, bool tls) {
  if (!tls) return std::make_unique<Socket>(loop);
  SslContext* context = Context();
  if (context == nullptr || !context->IsInitialized() || context->Mode() != sslContextClient) return nullptr;
  auto socket = std::make_unique<SslSocket>(loop);
  socket->SetSslContext(context);
  socket->SetSslMode(sslModeClient);
  socket->SetSslEnable(false);  // TLS starts after any tunnel, at StartTls
  return socket;
}

const std::string& HttpCliSslSocketFactory::TlsChecks() const {
  // The result is a reference, so the case without a context needs a string that outlives the
  // call.
  static const std::string none;
  const SslContext* context = Context();
  return context != nullptr ? context->SessionScope() : none;
}

bool HttpCliSslSocketFactory::StartTls(Socket& socket, const std::string& serverName, uint16_t serverPort,
                                       std::function<void(int error)> done) {
  auto* ssl = dynamic_cast<SslSocket*>(&socket);
  if (ssl == nullptr) return false;
  ssl->SetSslServerName(serverName);
  ssl->SetSslServerPort(serverPort);
  ssl->OnSslHandshakeDone = [done = std::move(done)](Socket& socket, int error) {
    // Only a failed handshake is asked whether a fresh one may pass; success goes on as 0.
    const bool again = error != 0 && static_cast<SslSocket&>(socket).SslFreshHandshakeMayPass();
    done(again ? httperrTlsTryAgain : error);
  };
  return ssl->StartSslHandshake();
}

}  // namespace ky
