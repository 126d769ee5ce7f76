#include "engine/reverse_proxy/rproxyClient.h"

#include "common/KyConstants.h"
#include "platform/DnsResolver.h"
#include "platform/SslSocket.h"

namespace ky {

namespace {

// TLS for the client's connections: SslSocket on the client's own context.
class BackendSocketFactory : public HttpCliSocketFactory {
 public:
  explicit BackendSocketFactory(SslContext& context) : context_(context) {}

  std::unique_ptr<Socket> CreateSocket(Loop& loop, bool) override { return std::make_unique<SslSocket>(loop); }

  bool StartTls(Socket& socket, const std::string& serverName, std::function<void(int error)> done) override {
    auto* tls = dynamic_cast<SslSocket*>(&socket);
    if (tls == nullptr || !context_.IsInitialized()) return false;
    tls->SetSslContext(&context_);
    tls->SetSslMode(sslModeClient);
    tls->SetSslServerName(serverName);
    tls->OnSslHandshakeDone = [done = std::move(done)](Socket&, int error) { done(error); };
    return tls->StartSslHandshake();
  }

 private:
  SslContext& context_;
};

// Names of back-end servers through the resolver of the loop the client
// runs on now.
class BackendResolver : public HttpCliResolver {
 public:
  explicit BackendResolver(THttpCli& client) : client_(client) {}

  uint64_t Lookup(const std::string& host, Callback done) override {
    Loop* loop = client_.GetLoop();
    if (loop == nullptr) return 0;
    return DnsResolver::ForLoop(*loop).Lookup(host, dnsAny, std::move(done), client_.GetHandle());
  }

  void Cancel(uint64_t id) override {
    if (Loop* loop = client_.GetLoop()) DnsResolver::ForLoop(*loop).Cancel(id);
  }

 private:
  THttpCli& client_;
};

}  // namespace

rproxyClient::rproxyClient() {
  Agent = std::string(kAgentName);
  SetSocketFactory(std::make_shared<BackendSocketFactory>(tlsContext_));
  SetResolver(std::make_shared<BackendResolver>(*this));
}

rproxyClient::~rproxyClient() {
  OnBeforeHeaderSend = nullptr;
  OnHeaderEnd = nullptr;
  OnDocData = nullptr;
  OnDocEnd = nullptr;
  OnRequestDone = nullptr;
  OnSendBegin = nullptr;
  OnSendData = nullptr;
}

bool rproxyClient::ApplyConnectionOptions(const HTTPClientConnectionOptions* options) {
  HTTPClientConnectionOptions plain;
  const HTTPClientConnectionOptions& o = options != nullptr ? *options : plain;
  SocksServer = o.UseSocks ? o.SocksServer : std::string();
  SocksPort = o.UseSocks ? o.SocksPort : std::string();
  SocksLevel = !o.UseSocks ? "5" : o.SocksLevel == 1 ? "4A" : o.SocksLevel == 2 ? "4" : "5";
  Proxy = o.UseProxy ? o.ProxyHost : std::string();
  ProxyPort = o.UseProxy ? o.ProxyPort : std::string();
  const std::string text = ConnectionOptionsText(o);
  if (tlsReady_ && text == appliedOptions_) return true;
  tlsContext_.SslCertFile = o.CertFile;
  tlsContext_.SslPrivKeyFile = o.PrivKeyFile;
  tlsContext_.SslPassPhrase = o.PassPhrase;
  // The default CA file name of an empty field means the system store when
  // no such file exists in the data folder.
  tlsContext_.SslCAFile = o.VerifyPeer ? o.CAFile : std::string();
  tlsContext_.SslVerifyPeer = o.VerifyPeer;
  tlsContext_.SslVerifyPeerModes = SslVerifyMode_PEER;
  tlsContext_.SslSessionTimeout = 300;
  tlsContext_.SslSessionCacheSize = 20480;
  tlsContext_.SslVersionMethod = sslV23_CLIENT;
  appliedOptions_ = text;
  tlsReady_ = tlsContext_.InitContext(sslContextClient);
  if (!tlsReady_ && o.VerifyPeer && o.CAFile == kDefaultCAFile) {
    tlsContext_.SslCAFile.clear();
    tlsReady_ = tlsContext_.InitContext(sslContextClient);
  }
  return tlsReady_;
}

void rproxyClient::PauseReading(bool byThrottle) {
  if (!readPaused_) Pause();
  readPaused_ = true;
  if (byThrottle) throttleHold_ = true;
}

void rproxyClient::ResumeReading() {
  if (!readPaused_) return;
  readPaused_ = false;
  throttleHold_ = false;
  Resume();
}

void rproxyClient::ResumeReadingUnlessHeld() {
  if (!readPaused_ || throttleHold_) return;
  readPaused_ = false;
  Resume();
}

}  // namespace ky
