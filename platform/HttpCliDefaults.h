// The HTTP client's default seams: host names through the loop's c-ares
// resolver, and https through SslSocket with a client TLS context.
#pragma once

#include "platform/HttpCli.h"
#include "platform/SslContext.h"

#include <memory>
#include <unordered_map>

namespace ky {

// Looks names up with DnsResolver::ForLoop of the calling thread's loop (the
// client's). IPv4 addresses are handed on before IPv6 ones, since the client
// connects to the first address it gets.
class HttpCliDnsResolver final : public HttpCliResolver {
 public:
  uint64_t Lookup(const std::string& host, Callback done) override;
  void Cancel(uint64_t id) override;

 private:
  HandleId loopId_ = 0;  // the loop of the last lookup, whose resolver issued its id
  uint64_t failureId_ = 0;
  std::unordered_map<uint64_t, uint64_t> failureTimers_;  // failed set-ups: lookup id -> timer
};

// Makes SslSocket connections for https (plain Sockets for http) and starts
// their handshake in client mode, sending the host as SNI and offering the
// session kept for that server (SslClientSessions.h).
class HttpCliSslSocketFactory final : public HttpCliSocketFactory {
 public:
  // context: an initialised client context that outlives every request
  // started through this factory (not owned); nullptr: the shared default,
  // which verifies servers against the system's trusted certificates.
  explicit HttpCliSslSocketFactory(SslContext* context = nullptr) : context_(context) {}

  std::unique_ptr<Socket> CreateSocket(Loop& loop, bool tls) override;
  bool StartTls(Socket& socket, const std::string& serverName, uint16_t serverPort,
                std::function<void(int error)> done) override;
  // The context's SessionScope, as it was made last.
  const std::string& TlsChecks() const override;

 private:
  // The context given, or the shared default.
  SslContext* Context() const;

  SslContext* context_;
};

// The default client context: verifies the chain against the system store and
// the server's name. Built once; nullptr when OpenSSL cannot build it.
SslContext* DefaultClientSslContext();

}  // namespace ky
