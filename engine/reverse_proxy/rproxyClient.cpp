#include "engine/reverse_proxy/rproxyClient.h"

#include "common/KyConstants.h"

namespace ky {

rproxyClient::rproxyClient() {
  Agent = std::string(kAgentName);
  // https with the client's own context; names through the default
  // resolver of the loop the client runs on.
  SetSslContext(&tlsContext_);
}

rproxyClient::~rproxyClient() { ClearRequestEvents(); }

void rproxyClient::ApplyRouting(const HTTPClientConnectionOptions& o) {
  SocksServer = o.UseSocks ? o.SocksServer : std::string();
  SocksPort = o.UseSocks ? o.SocksPort : std::string();
  SocksLevel = !o.UseSocks ? "5" : o.SocksLevel == 1 ? "4A" : o.SocksLevel == 2 ? "4" : "5";
  Proxy = o.UseProxy ? o.ProxyHost : std::string();
  ProxyPort = o.UseProxy ? o.ProxyPort : std::string();
}

bool rproxyClient::ApplyConnectionOptions(const std::shared_ptr<const HTTPClientConnectionOptions>& options,
                                          bool tls) {
  // Published options never change and only they set the routing fields:
  // the same object as last time needs neither a comparison nor a copy, nor
  // a look at its files (an edit publishes another object).
  // No options at all (a plain server) is remembered the same way.
  if ((tlsReady_ || !tls) && options == appliedRef_ && (options != nullptr || appliedPlain_)) return true;
  const bool ready = ApplyConnectionOptions(options.get(), tls);
  appliedRef_ = options;
  appliedPlain_ = options == nullptr;
  return ready;
}

bool rproxyClient::ApplyConnectionOptions(const HTTPClientConnectionOptions* options, bool tls) {
  HTTPClientConnectionOptions plain;
  const HTTPClientConnectionOptions& o = options != nullptr ? *options : plain;
  appliedRef_.reset();
  appliedPlain_ = false;
  ApplyRouting(o);
  const std::string text = ConnectionOptionsText(o);
  // Equal text may still name a file replaced since the context was made:
  // that is another setting, made again (and kept connections made under
  // the old file are not reused, their key names the old stamp).
  if (text != appliedOptions_ || !tlsReady_ || (tls && tlsContext_.FilesChanged())) SetTlsOptions(o, text);
  // A TLS context costs kilobytes: a client of plain servers never makes one.
  if (tlsReady_ || !tls) return true;
  tlsReady_ = tlsContext_.InitContext(sslContextClient);
  if (!tlsReady_ && systemStoreFallback_) {
    tlsContext_.SslCAFile.clear();
    tlsReady_ = tlsContext_.InitContext(sslContextClient);
  }
  return tlsReady_;
}

void rproxyClient::SetTlsOptions(const HTTPClientConnectionOptions& o, const std::string& text) {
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
  systemStoreFallback_ = o.VerifyPeer && o.CAFile == kDefaultCAFile;
  appliedOptions_ = text;
  tlsReady_ = false;  // made again at the next https request
}

}  // namespace ky
