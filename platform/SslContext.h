// The TLS context that listeners and outgoing clients share: the settings the
// engine sets by name, and the OpenSSL context InitContext builds from them.
//
// Every connection runs TLS 1.2 or later with OpenSSL's default cipher list;
// the protocol switches, the option set and the cipher text are members only
// so that the settings naming them read and write; they change nothing. A
// server keeps its sessions in OpenSSL's own cache under the id context, for
// SslSessionTimeout seconds and at most SslSessionCacheSize entries. A
// client's sessions go to the process's cache of outgoing sessions
// (SslClientSessions.h), under the context's SessionScope among the rest,
// and are offered for at most SslSessionTimeout seconds from the
// handshake that made them.
//
// Set the members, then InitContext on one thread; afterwards the context is
// read-only and any number of threads may start connections on it (OpenSSL
// serialises its own shared state). A change of the members takes effect at
// the next InitContext. Each running connection holds its own reference on
// the OpenSSL context, so DeInitContext or destroying this object never pulls
// it from under a live connection.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <string>

namespace ky {

enum TSslContextMode { sslContextServer, sslContextClient };

// Kept for the settings that name them; every method negotiates TLS 1.2+.
enum TSslVersionMethod {
  sslV2,
  sslV2_CLIENT,
  sslV2_SERVER,
  sslV3,
  sslV3_CLIENT,
  sslV3_SERVER,
  sslTLS_V1,
  sslTLS_V1_CLIENT,
  sslTLS_V1_SERVER,
  sslV23,
  sslV23_CLIENT,
  sslV23_SERVER,
};

// SslVerifyPeerModes bits.
constexpr uint32_t SslVerifyMode_NONE = 0;
constexpr uint32_t SslVerifyMode_PEER = 1;
constexpr uint32_t SslVerifyMode_FAIL_IF_NO_PEER_CERT = 2;
constexpr uint32_t SslVerifyMode_CLIENT_ONCE = 4;

// SslSessionCacheModes bits (OpenSSL's values). A server with
// sslSESS_CACHE_SERVER uses OpenSSL's internal cache; the two NO_INTERNAL
// bits are ignored, since that cache is where sessions are kept.
constexpr uint32_t sslSESS_CACHE_CLIENT = 0x0001;
constexpr uint32_t sslSESS_CACHE_SERVER = 0x0002;
constexpr uint32_t sslSESS_CACHE_NO_AUTO_CLEAR = 0x0080;
constexpr uint32_t sslSESS_CACHE_NO_INTERNAL_LOOKUP = 0x0100;
constexpr uint32_t sslSESS_CACHE_NO_INTERNAL_STORE = 0x0200;

// SslOptions bits the engine sets and clears; they have no effect.
constexpr uint32_t sslOpt_NO_SSLv2 = 0x0001;
constexpr uint32_t sslOpt_NO_SSLv3 = 0x0002;
constexpr uint32_t sslOpt_NO_TLSv1 = 0x0004;

// The TLS 1.2 suites a server context offers: ECDHE key exchange with
// AES-GCM or ChaCha20-Poly1305.
inline constexpr const char* kServerTls12Ciphers = "ECDHE+AESGCM:ECDHE+CHACHA20:!aNULL:!PSK";

class SslContext {
 public:
  SslContext() = default;
  ~SslContext();
  SslContext(const SslContext&) = delete;
  SslContext& operator=(const SslContext&) = delete;

  // PEM files. A client loads a certificate and key only when SslCertFile is
  // set (a client certificate); the key defaults to the certificate file.
  std::string SslCertFile;
  std::string SslPrivKeyFile;
  std::string SslPassPhrase;  // for an encrypted key; never logged
  std::string SslCAFile;
  std::string SslCAPath;
  // Client: verify the server's chain and its name (SslSocket sets the
  // name). Without SslCAFile and SslCAPath the system store is used.
  // Server: ask clients for a certificate and verify what they send.
  bool SslVerifyPeer = false;
  uint32_t SslVerifyPeerModes = SslVerifyMode_NONE;
  int SslVerifyDepth = 9;
  uint32_t SslSessionCacheModes = sslSESS_CACHE_SERVER;
  int SslSessionTimeout = 300;       // seconds
  int SslSessionCacheSize = 20480;   // entries
  std::string SslDefaultSessionIDContext;  // hashed when longer than 32 bytes
  // Kept, without effect.
  std::string SslCipherList;
  uint32_t SslOptions = 0;
  TSslVersionMethod SslVersionMethod = sslV23;
  bool UseSSLv2 = true;
  bool UseSSLv3 = true;
  bool UseTLSv1 = true;

  // Builds the OpenSSL context (replacing one built before). False with
  // ErrorText() holding OpenSSL's reason when a file cannot be used, the key
  // does not match the certificate, or a server has no certificate.
  bool InitContext(TSslContextMode mode);
  void DeInitContext();
  bool IsInitialized() const { return ctx_ != nullptr; }
  TSslContextMode Mode() const { return mode_; }
  const std::string& ErrorText() const { return errorText_; }

  // The OpenSSL context for SSL_new; nullptr before InitContext.
  SSL_CTX* Context() const { return ctx_; }
  // Client: the settings its checks of a server depend on (verification,
  // depth, the CA file and folder, the client certificate and key, each file
  // with its size and time), as text; contexts made alike share sessions.
  const std::string& SessionScope() const { return sessionScope_; }
  // Client: whether the scope, made again from the members and their files
  // as they stand now, differs: a file of its checks replaced under its name
  // (another size or time), gone or come, or a member set since InitContext.
  // Stats each file; false for a context not made.
  bool FilesChanged() const;

 private:
  bool Fail(const std::string& what);
  // The client's session scope, as the members and their files stand now.
  std::string ClientScope() const;

  SSL_CTX* ctx_ = nullptr;
  TSslContextMode mode_ = sslContextServer;
  std::string errorText_;
  std::string sessionScope_;
};

// OpenSSL 3 locks its own shared state, so the static lock has nothing to
// do; it is there for the owners that create and enable it.
class TSslStaticLock {
 public:
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled) { enabled_ = enabled; }

 private:
  bool enabled_ = false;
};

// The oldest OpenSSL error queued on this thread as text (empties the
// queue), or `fallback` when there is none.
std::string TakeSslErrorText(const std::string& fallback);

}  // namespace ky
