// TLS over the socket's transport hooks. OpenSSL talks to the descriptor
// through a small BIO of our own that sends with MSG_NOSIGNAL (a peer gone
// mid-record must not raise SIGPIPE) and reports EAGAIN as a retry, so every
// SSL call maps onto "wait for readable / writable" and the socket's
// edge-triggered readiness stays exact. Bytes that OpenSSL still holds
// (decrypted, or read ahead on an outgoing connection) are not a problem:
// the socket marks the transport unreadable only when a read ends in
// EAGAIN, which OpenSSL reports only after the kernel did.
#include "platform/SslSocket.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "platform/NumericAddress.h"
#include "platform/SslClientSessions.h"

namespace ky {

namespace {

// CreateSsl stores the descriptor itself in the BIO's data pointer. The BIO has no destroy hook,
// so freeing it with the SSL object leaves the descriptor open for Socket to close.
int DescriptorOf(BIO* bio) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio))); }

// Retry flags are cleared first because a stale one would make SSL_get_error report a wait where
// the send really failed. EINTR is retried here and never reaches OpenSSL.
int BioWrite(BIO* bio, const char* data, int length) {
  BIO_clear_retry_flags(bio);
  ssize_t n;
  do n = send(DescriptorOf(bio), data, static_cast<size_t>(length), MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

// A recv of 0 goes back as 0 without a retry flag, which OpenSSL treats as a failed read, not as a
// wait.
int BioRead(BIO* bio, char* buffer, int length) {
  BIO_clear_retry_flags(bio);
  ssize_t n;
  do n = recv(DescriptorOf(bio), buffer, static_cast<size_t>(length), 0);
  while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_read(bio);
  return static_cast<int>(n);
}

// OpenSSL flushes after each handshake flight and takes 0 as failure, so flush must answer 1
// although nothing is buffered here. The 0 for the rest also answers the end-of-file query, so a
// bare end of stream reaches Failure as SSL_ERROR_SYSCALL with an empty error queue.
long BioControl(BIO* /*bio*/, int command, long /*number*/, void* /*pointer*/) {
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

// BIO_read and BIO_write refuse a BIO that is not marked as initialised.
int BioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

// The static local is built once, even when several threads start connections together, and is
// shared by every connection, so it is never freed.
BIO_METHOD* SocketBioMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "ky socket");
    BIO_meth_set_write(m, BioWrite);
    BIO_meth_set_read(m, BioRead);
    BIO_meth_set_ctrl(m, BioControl);
    BIO_meth_set_create(m, BioCreate);
    return m;
  }();
  return method;
}

// The text is cut to fit the buffer, 511 characters and the terminator.
std::string NameText(X509_NAME* name) {
  if (name == nullptr) return {};
  char buffer[512];
  X509_NAME_oneline(name, buffer, sizeof buffer);
  return buffer;
}

}  // namespace

SslSocket::SslSocket() = default;

SslSocket::SslSocket(Loop& loop) : Socket(loop) {}

// Once ~Socket runs, virtual calls no longer reach this class, so the SSL object and the offered
// session are released here.
SslSocket::~SslSocket() { TransportReset(); }

// With SslEnable on but the transport not started, the automatic handshake is still to come, so a
// second start is refused. A connection whose transport already started as plain passes.
bool SslSocket::StartSslHandshake() {
  if (State() != wsConnected || CloseInvoked() || ssl_ != nullptr || (sslEnable_ && !TransportStarted()))
    return false;
  // Set before the restart, because TransportStart and TransportPlain read it.
  sslEnable_ = true;
  RestartTransport();
  return true;
}

// Clears what the last connection left for its owner, then builds ssl_ for this one. On false,
// ssl_ is null and errorText_ holds the reason; TransportStart turns that into kSslError.
bool SslSocket::CreateSsl() {
  errorText_.clear();
  version_.clear();
  cipher_.clear();
  peerSubject_.clear();
  peerIssuer_.clear();
  sessionReused_ = false;
  tls12Hello_ = false;
  verifyResult_ = X509_V_OK;
  handshakeDone_ = fatal_ = shutdownSent_ = false;
  // For a server the name is a result of the handshake and must not survive from the last client;
  // for a client it is the owner's input and stays.
  if (sslMode_ == sslModeServer) serverName_.clear();

  if (context_ == nullptr || !context_->IsInitialized()) {
    errorText_ = "No initialised TLS context";
    return false;
  }
  if ((context_->Mode() == sslContextServer) != (sslMode_ == sslModeServer)) {
    errorText_ = "The TLS context was initialised for the other side";
    return false;
  }
  // The error queue belongs to the thread, not the connection, so leftovers of another socket
  // would be reported as this one's.
  ERR_clear_error();
  ssl_ = SSL_new(context_->Context());
  // A null bio stands for either allocation failing; TransportReset frees ssl_ if only the BIO
  // could not be made.
  BIO* bio = ssl_ != nullptr ? BIO_new(SocketBioMethod()) : nullptr;
  if (bio == nullptr) {
    errorText_ = TakeSslErrorText("Cannot create the TLS session");
    TransportReset();
    return false;
  }
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(HSocket())));
  // ssl_ takes over the one reference to the BIO, for both directions, so SSL_free releases it.
  SSL_set_bio(ssl_, bio, bio);

  if (sslMode_ == sslModeServer) {
    SSL_set_accept_state(ssl_);
    return true;
  }
  SSL_set_connect_state(ssl_);
  // SNI carries host names only. A numeric name is not sent, and is matched against the
  // certificate's IP addresses instead of its host names.
  bool named = !serverName_.empty() && !IsNumericAddress(serverName_, AddressFamilies::kIPv4OrIPv6);
  if (named) SSL_set_tlsext_host_name(ssl_, serverName_.c_str());
  if (context_->SslVerifyPeer) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    int ok;
    if (named) {
      ok = X509_VERIFY_PARAM_set1_host(param, serverName_.c_str(), 0);
    } else {
      const std::string& address = serverName_.empty() ? GetPeerAddr() : serverName_;
      ok = X509_VERIFY_PARAM_set1_ip_asc(param, address.c_str());
    }
    // Without an expected name the chain check alone would accept a valid certificate of any host,
    // so the connection is given up.
    if (ok != 1) {
      errorText_ = TakeSslErrorText("Cannot set the name to verify");
      TransportReset();
      return false;
    }
  }
  // The scope and name keep a session from being offered where other checks would apply. The
  // separators keep fields apart: peer port 80 and server port 443 read "80 443".
  sessionKey_ = context_->SessionScope();
  sessionKey_ += serverName_;
  sessionKey_ += '\n';
  sessionKey_ += GetPeerAddr();
  sessionKey_ += ' ';
  sessionKey_ += GetPeerPort();
  sessionKey_ += ' ';
  sessionKey_ += std::to_string(serverPort_);
  // The session must be set before the first SSL_do_handshake writes the hello. The cache gets a
  // pointer to sessionKey_, so the string must stay unchanged while ssl_ lives.
  offered_ = SslClientSessions::Shared().Offer(ssl_, &sessionKey_, tls12Hello_);
  return true;
}

// Turns an SSL error into a transport result: -1 with EAGAIN means wait, 0 means end of stream,
// any other error is final. The direction to wait for comes from OpenSSL, not from the call made:
// a read may have to wait until the socket is writable. Final errors set fatal_, which rules out a
// later close_notify.
SslSocket::TransportResult SslSocket::Failure(int sslError, int result, const char* what) {
  switch (sslError) {
    case SSL_ERROR_WANT_READ:
      return {-1, EAGAIN, TransportWait::kReadable};
    case SSL_ERROR_WANT_WRITE:
      return {-1, EAGAIN, TransportWait::kWritable};
    case SSL_ERROR_ZERO_RETURN:
      return {0, 0, TransportWait::kReadable};
    case SSL_ERROR_SYSCALL: {
      // errno is saved before another call can change it.
      int error = errno;
      fatal_ = true;
      if (ERR_peek_error() == 0) {
        if (result == 0 || error == 0) return {0, 0, TransportWait::kReadable};  // end of stream
        errorText_ = std::string(what) + ": " + std::strerror(error);
        return {-1, error, TransportWait::kReadable};
      }
      break;
    }
    default:
      fatal_ = true;
      break;
  }
  errorText_ = std::string(what) + ": " + TakeSslErrorText("TLS protocol error");
  if (ssl_ != nullptr) {
    // A failed handshake never reaches TakeSessionInfo, so the verification error is stored here.
    long verify = SSL_get_verify_result(ssl_);
    if (verify != X509_V_OK) {
      verifyResult_ = verify;
      errorText_ += " (" + std::string(X509_verify_cert_error_string(verify)) + ")";
    }
  }
  return {-1, kSslError, TransportWait::kReadable};
}

// After EAGAIN the next call finds ssl_ set and continues the same handshake; CreateSsl runs only
// for the first.
SslSocket::TransportResult SslSocket::TransportStart() {
  if (!sslEnable_) return {1, 0, TransportWait::kReadable};
  if (ssl_ == nullptr && !CreateSsl()) return {-1, kSslError, TransportWait::kReadable};
  ERR_clear_error();
  int result = SSL_do_handshake(ssl_);
  if (result == 1) {
    handshakeDone_ = true;
    TakeSessionInfo();
    HandshakeEnded(true);
    return {1, 0, TransportWait::kReadable};
  }
  TransportResult failure = Failure(SSL_get_error(ssl_, result), result, "TLS handshake");
  // Count 0 is an orderly end for a reader, but here the connection never became usable, so it is
  // turned into an error.
  if (failure.count == 0) {
    fatal_ = true;
    errorText_ = "TLS handshake: connection closed by the peer";
    failure = {-1, kSslError, TransportWait::kReadable};
  }
  // On EAGAIN the handshake is still running, and nothing can be said yet about the offered
  // session.
  if (failure.error != EAGAIN) HandshakeEnded(false);
  return failure;
}

// Reports the outcome to the session cache, then gives up this socket's reference. Clearing
// offered_ makes a second call do nothing.
void SslSocket::HandshakeEnded(bool ok) {
  if (offered_ == nullptr) return;
  SslClientSessions::Shared().HandshakeEnded(ssl_, offered_, ok);
  SSL_SESSION_free(offered_);
  offered_ = nullptr;
}

void SslSocket::TakeSessionInfo() {
  version_ = SSL_get_version(ssl_);
  cipher_ = SSL_get_cipher_name(ssl_);
  sessionReused_ = SSL_session_reused(ssl_) == 1;
  verifyResult_ = SSL_get_verify_result(ssl_);
  // The certificate comes with a reference of its own, while its names belong to it, so they are
  // copied as text before X509_free. A client that sent none leaves both texts empty.
  if (X509* peer = SSL_get1_peer_certificate(ssl_)) {
    peerSubject_ = NameText(X509_get_subject_name(peer));
    peerIssuer_ = NameText(X509_get_issuer_name(peer));
    X509_free(peer);
  }
  if (sslMode_ == sslModeServer) {
    const char* name = SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name);
    serverName_ = name != nullptr ? name : "";
  }
}

void SslSocket::TransportStartDone(int error) { TriggerSslHandshakeDone(error); }

void SslSocket::TriggerSslHandshakeDone(int error) {
  // Calls a copy, so the handler may replace OnSslHandshakeDone while it runs.
  if (Event handler = OnSslHandshakeDone) handler(*this, error);
}

SslSocket::TransportResult SslSocket::TransportRead(void* buffer, size_t length) {
  if (ssl_ == nullptr) return Socket::TransportRead(buffer, length);
  ERR_clear_error();
  // SSL_read counts in int; a longer buffer is filled only up to INT_MAX in one call.
  int result = SSL_read(ssl_, buffer, static_cast<int>(std::min<size_t>(length, INT_MAX)));
  if (result > 0) return {result, 0, TransportWait::kReadable};
  return Failure(SSL_get_error(ssl_, result), result, "TLS read");
}

SslSocket::TransportResult SslSocket::TransportWrite(const void* data, size_t length) {
  if (ssl_ == nullptr) return Socket::TransportWrite(data, length);
  ERR_clear_error();
  int result = SSL_write(ssl_, data, static_cast<int>(std::min<size_t>(length, INT_MAX)));
  if (result > 0) return {result, 0, TransportWait::kWritable};
  TransportResult failure = Failure(SSL_get_error(ssl_, result), result, "TLS write");
  if (failure.count == 0) return {-1, EPIPE, TransportWait::kWritable};  // no more writing after close_notify
  return failure;
}

void SslSocket::TransportShutdownWrite() {
  // close_notify has to go out before the base class shuts down the sending side. shutdownSent_
  // keeps TransportClosing from sending another.
  if (ssl_ != nullptr && handshakeDone_ && !fatal_ && !shutdownSent_) {
    shutdownSent_ = true;
    ERR_clear_error();
    SSL_shutdown(ssl_);
    ERR_clear_error();
  }
  Socket::TransportShutdownWrite();
}

void SslSocket::TransportClosing(int error) {
  // OpenSSL forbids SSL_shutdown after a fatal error, and it fails during a handshake, so both
  // cases leave without it.
  if (error != 0 || ssl_ == nullptr || !handshakeDone_ || fatal_ || shutdownSent_) return;
  shutdownSent_ = true;
  // One try: close_notify goes out when the kernel takes it now.
  ERR_clear_error();
  SSL_shutdown(ssl_);
  ERR_clear_error();
}

// Safe to repeat, since both pointers are nulled. The error text, session details and tls12Hello_
// stay readable until CreateSsl clears them for the next connection.
void SslSocket::TransportReset() {
  // A handshake cut short by this side says nothing against its session.
  if (offered_ != nullptr) SSL_SESSION_free(offered_);
  offered_ = nullptr;
  if (ssl_ != nullptr) SSL_free(ssl_);
  ssl_ = nullptr;
  handshakeDone_ = false;
  fatal_ = false;
  shutdownSent_ = false;
}

}  // namespace ky
