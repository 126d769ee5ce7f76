#include "platform/SslContext.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include "platform/SslClientSessions.h"

#include <algorithm>
#include <cstring>

namespace ky {

namespace {

// The pass phrase reaches OpenSSL only through this callback, only while
// InitContext loads the key.
int PassPhraseCallback(char* buffer, int size, int /*rwflag*/, void* userdata) {
  if (userdata == nullptr || size <= 0) return 0;
  const auto* phrase = static_cast<const std::string*>(userdata);
  size_t length = std::min(phrase->size(), static_cast<size_t>(size));
  std::memcpy(buffer, phrase->data(), length);
  return static_cast<int>(length);
}

// A file or folder as part of a session scope: its name, and its size and
// time, so that a file replaced under the same name is another setting.
void AppendFileStamp(std::string& out, const char* what, const std::string& path) {
  out += what;
  out += path;
  struct stat status {};
  if (!path.empty() && stat(path.c_str(), &status) == 0) {
    out += ' ';
    out += std::to_string(status.st_size);
    out += ' ';
    out += std::to_string(status.st_mtim.tv_sec);
    out += '.';
    out += std::to_string(status.st_mtim.tv_nsec);
  }
  out += '\n';
}

}  // namespace

std::string TakeSslErrorText(const std::string& fallback) {
  unsigned long code = ERR_get_error();
  if (code == 0) return fallback;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

SslContext::~SslContext() { DeInitContext(); }

void SslContext::DeInitContext() {
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
  ctx_ = nullptr;
  sessionScope_.clear();
}

bool SslContext::Fail(const std::string& what) {
  errorText_ = TakeSslErrorText(what);
  if (errorText_ != what) errorText_ = what + ": " + errorText_;
  DeInitContext();
  return false;
}

std::string SslContext::ClientScope() const {
  std::string scope = SslVerifyPeer ? "verify " + std::to_string(SslVerifyDepth) + "\n" : "no verification\n";
  AppendFileStamp(scope, "ca file ", SslCAFile);
  AppendFileStamp(scope, "ca folder ", SslCAPath);
  AppendFileStamp(scope, "certificate ", SslCertFile);
  AppendFileStamp(scope, "key ", SslPrivKeyFile);
  return scope;
}

bool SslContext::FilesChanged() const {
  return ctx_ != nullptr && mode_ == sslContextClient && ClientScope() != sessionScope_;
}

bool SslContext::InitContext(TSslContextMode mode) {
  DeInitContext();
  ERR_clear_error();
  errorText_.clear();
  mode_ = mode;
  ctx_ = SSL_CTX_new(mode == sslContextServer ? TLS_server_method() : TLS_client_method());
  if (ctx_ == nullptr) return Fail("Cannot create the TLS context");

  SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
  // What a listener offers in TLS 1.2: forward-secret key exchange with
  // authenticated encryption only (no static RSA, no CBC with SHA-1). TLS
  // 1.3's suites are all of that kind and stay as they are; a client keeps
  // the library's list, for back ends that have nothing better.
  if (mode == sslContextServer && SSL_CTX_set_cipher_list(ctx_, kServerTls12Ciphers) != 1) {
    return Fail("Cannot set the TLS 1.2 cipher suites");
  }
  // A peer that closes without close_notify ends the stream like a plain
  // close; message framing above decides whether anything was cut short.
  SSL_CTX_set_options(ctx_, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // The socket retries writes from its send queue, whose front moves.
  // RELEASE_BUFFERS: an idle connection does not keep its record buffers.
  SSL_CTX_set_mode(ctx_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);

  bool loadCertificate = mode == sslContextServer || !SslCertFile.empty();
  if (mode == sslContextServer && SslCertFile.empty()) return Fail("No certificate file");
  if (loadCertificate) {
    SSL_CTX_set_default_passwd_cb(ctx_, PassPhraseCallback);
    SSL_CTX_set_default_passwd_cb_userdata(ctx_, &SslPassPhrase);
    const std::string& keyFile = SslPrivKeyFile.empty() ? SslCertFile : SslPrivKeyFile;
    bool ok = SSL_CTX_use_certificate_chain_file(ctx_, SslCertFile.c_str()) == 1;
    if (!ok) return Fail("Cannot load certificate file " + SslCertFile);
    ok = SSL_CTX_use_PrivateKey_file(ctx_, keyFile.c_str(), SSL_FILETYPE_PEM) == 1;
    SSL_CTX_set_default_passwd_cb(ctx_, nullptr);
    SSL_CTX_set_default_passwd_cb_userdata(ctx_, nullptr);
    if (!ok) return Fail("Cannot load private key file " + keyFile);
    if (SSL_CTX_check_private_key(ctx_) != 1) return Fail("Private key does not match the certificate");
  }

  if (!SslCAFile.empty() || !SslCAPath.empty()) {
    if (SSL_CTX_load_verify_locations(ctx_, SslCAFile.empty() ? nullptr : SslCAFile.c_str(),
                                      SslCAPath.empty() ? nullptr : SslCAPath.c_str()) != 1)
      return Fail("Cannot load CA file or folder");
  } else if (mode == sslContextClient && SslVerifyPeer) {
    if (SSL_CTX_set_default_verify_paths(ctx_) != 1) return Fail("Cannot load the system CA store");
  }

  if (SslVerifyPeer) {
    int verifyMode = SSL_VERIFY_PEER;
    if (mode == sslContextServer && (SslVerifyPeerModes & SslVerifyMode_FAIL_IF_NO_PEER_CERT))
      verifyMode |= SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
    if (mode == sslContextServer && (SslVerifyPeerModes & SslVerifyMode_CLIENT_ONCE))
      verifyMode |= SSL_VERIFY_CLIENT_ONCE;
    SSL_CTX_set_verify(ctx_, verifyMode, nullptr);
  } else {
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
  }
  if (SslVerifyDepth >= 0) SSL_CTX_set_verify_depth(ctx_, SslVerifyDepth);

  if (mode == sslContextClient) {
    // A server's records come several to a segment (a resumed handshake's
    // flight, an answer and the close after it): each read takes what the
    // kernel holds instead of a record's header and then its body. The
    // socket reads a TLS transport until EAGAIN, so nothing read ahead is
    // left behind (SslSocket.cpp).
    SSL_CTX_set_read_ahead(ctx_, 1);
    // Sessions are kept outside OpenSSL, filed by server and scope; the
    // callback also sees TLS 1.3 tickets, which arrive after the handshake.
    SSL_CTX_set_session_cache_mode(ctx_, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx_, SslClientSessions::NewSessionCallback);
    // A session is offered for at most this long (SslClientSessions.h).
    if (SslSessionTimeout > 0) SSL_CTX_set_timeout(ctx_, SslSessionTimeout);
    sessionScope_ = ClientScope();
  }
  if (mode == sslContextServer) {
    if (SslSessionCacheModes & sslSESS_CACHE_SERVER) {
      long cacheMode = SSL_SESS_CACHE_SERVER;
      if (SslSessionCacheModes & sslSESS_CACHE_NO_AUTO_CLEAR) cacheMode |= SSL_SESS_CACHE_NO_AUTO_CLEAR;
      SSL_CTX_set_session_cache_mode(ctx_, cacheMode);
      SSL_CTX_sess_set_cache_size(ctx_, SslSessionCacheSize > 0 ? SslSessionCacheSize : 0);
      if (SslSessionTimeout > 0) SSL_CTX_set_timeout(ctx_, SslSessionTimeout);
    } else {
      SSL_CTX_set_session_cache_mode(ctx_, SSL_SESS_CACHE_OFF);
      SSL_CTX_set_num_tickets(ctx_, 0);
    }
    if (!SslDefaultSessionIDContext.empty()) {
      const std::string& id = SslDefaultSessionIDContext;
      unsigned char digest[EVP_MAX_MD_SIZE];
      const unsigned char* bytes = reinterpret_cast<const unsigned char*>(id.data());
      unsigned int length = static_cast<unsigned int>(id.size());
      if (id.size() > SSL_MAX_SID_CTX_LENGTH) {
        // Long names (site names) still give one stable id per name.
        if (EVP_Digest(id.data(), id.size(), digest, &length, EVP_sha256(), nullptr) != 1)
          return Fail("Cannot set the session id context");
        bytes = digest;
      }
      if (SSL_CTX_set_session_id_context(ctx_, bytes, length) != 1)
        return Fail("Cannot set the session id context");
    }
  }
  return true;
}

}  // namespace ky
