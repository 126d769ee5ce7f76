// The back-end request object of a reverse-proxy connection: the HTTP client
// through which one connection at a time sends its requests to the chosen
// back-end server. Pooled per listener; it keeps its own TLS context (the
// sessions it resumes are the process's, shared with every client whose
// context was made with the same files and verification:
// platform/SslClientSessions.h) and a kept back-end connection for the
// next request to the same server under the same connection options (one
// kept under other TLS checks is set aside, never used: THttpCli's key
// names them).
//
// It moves between threads with the connection that borrows it (the worker
// attaches it at adoption and detaches it when the connection comes back).
#pragma once

#include <memory>
#include <string>

#include "common/RecordTexts.h"
#include "engine/pipeline/ProxyBackendClient.h"
#include "platform/SslContext.h"

namespace ky {

class rproxyClient : public TProxyBackendClient {
 public:
  rproxyClient();
  ~rproxyClient() override;


  // Applies the chosen server's connection options (TLS files and
  // verification, SOCKS, HTTP proxy) before a request; with `tls` (an https
  // server) the TLS context is made when the options or their files (see
  // SslContext::FilesChanged) changed since it was made last. False when the
  // TLS files cannot be used.
  bool ApplyConnectionOptions(const HTTPClientConnectionOptions* options, bool tls = true);
  bool ApplyConnectionOptions(const std::shared_ptr<const HTTPClientConnectionOptions>& options, bool tls = true);
  const std::string& TlsErrorText() const { return tlsContext_.ErrorText(); }

 private:
  void ApplyRouting(const HTTPClientConnectionOptions& options);
  // The TLS fields for the next context; `text` is the options' text.
  void SetTlsOptions(const HTTPClientConnectionOptions& options, const std::string& text);

  SslContext tlsContext_;
  bool tlsReady_ = false;        // the context is made for appliedOptions_
  bool systemStoreFallback_ = false;  // a missing default CA file means the system store
  std::string appliedOptions_;
  std::shared_ptr<const HTTPClientConnectionOptions> appliedRef_;  // the options applied last
  bool appliedPlain_ = false;  // the last applied were no options (a plain server)
};

}  // namespace ky
