// A Socket that speaks TLS: server side on an adopted descriptor, client side
// after Connect, or switched on later over a live plain connection (after a
// proxy's CONNECT answer). The owner sees plain text with exactly the rules
// of Socket (events, line mode, pause, moves between threads).
//
// With SslEnable on, the handshake starts by itself once the connection is
// adopted (Dup) or established (Connect), or at StartSslHandshake. Nothing is
// read or written for the owner before it ends: Send queues meanwhile and
// OnDataSent waits. The end is reported by OnSslHandshakeDone(error): 0 for
// success; on failure the connection is then closed with that error
// (OnSessionClosed follows) and SslErrorText() tells why. A client with the
// context's SslVerifyPeer checks the chain and that the certificate names
// SslServerName (or the numeric address when no name is set); a mismatch is a
// handshake failure. A client offers the session kept for its server, if
// any, and keeps the sessions the server gives (SslClientSessions.h). The handshake, like all socket work, pauses with Pause;
// limiting its duration is the owner's business (a timer).
//
// Close and CloseDelayed send close_notify when the handshake had finished
// (without waiting for the peer's); Abort and errors do not.
#pragma once

#include "platform/Socket.h"
#include "platform/SslContext.h"

#include <openssl/ssl.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace ky {

enum TSslMode { sslModeServer, sslModeClient };

// Error code of a failed handshake or a TLS protocol error (details in
// SslErrorText()); system errors keep their errno value.
constexpr int kSslError = EPROTO;

class SslSocket : public Socket {
 public:
  SslSocket();
  explicit SslSocket(Loop& loop);
  ~SslSocket() override;

  Event OnSslHandshakeDone;

  // The context must be initialised in the matching mode and outlive the
  // start of each handshake; a running connection keeps its own reference.
  void SetSslContext(SslContext* context) { context_ = context; }
  SslContext* GetSslContext() const { return context_; }
  // Read when a connection is adopted or established.
  void SetSslEnable(bool enable) { sslEnable_ = enable; }
  bool SslEnable() const { return sslEnable_; }
  void SetSslMode(TSslMode mode) { sslMode_ = mode; }
  TSslMode SslMode() const { return sslMode_; }
  // Client: the name sent as SNI and checked in the certificate. Server:
  // after the handshake, the name the client asked for (empty without SNI).
  void SetSslServerName(std::string name) { serverName_ = std::move(name); }
  const std::string& SslServerName() const { return serverName_; }
  // Client: the server's port (the peer may be a tunnel's proxy; 0: not
  // told). With the name, the context's scope and the peer's address and
  // port, it names the server whose session the handshake offers
  // (SslClientSessions.h).
  void SetSslServerPort(uint16_t port) { serverPort_ = port; }
  // Kept for the listener that hands them on; no effect.
  std::string SslAcceptableHosts;

  // Starts TLS on a connected plain socket (SslEnable is switched on); false
  // when not connected or TLS already runs or started.
  bool StartSslHandshake();

  bool SslHandshakeDone() const { return handshakeDone_; }
  bool SslInUse() const { return ssl_ != nullptr; }
  const std::string& SslErrorText() const { return errorText_; }
  // After the handshake (kept until the next connection).
  const std::string& SslVersion() const { return version_; }
  const std::string& SslCipher() const { return cipher_; }
  bool SslSessionReused() const { return sessionReused_; }
  const std::string& SslPeerSubject() const { return peerSubject_; }
  const std::string& SslPeerIssuer() const { return peerIssuer_; }
  // X509_V_OK (0) or the verification error of the peer's chain.
  long SslVerifyResult() const { return verifyResult_; }
  // Client, after a failed handshake: its hello had been limited to TLS 1.2
  // for the session it offered (SslClientSessions.h), which is dropped now;
  // a new connection's full hello may get through.
  bool SslFreshHandshakeMayPass() const { return tls12Hello_ && !handshakeDone_; }

 protected:
  virtual void TriggerSslHandshakeDone(int error);

  bool TransportPlain() const override { return !sslEnable_; }
  TransportResult TransportStart() override;
  void TransportStartDone(int error) override;
  TransportResult TransportRead(void* buffer, size_t length) override;
  TransportResult TransportWrite(const void* data, size_t length) override;
  void TransportShutdownWrite() override;
  void TransportClosing(int error) override;
  void TransportReset() override;

 private:
  bool CreateSsl();
  TransportResult Failure(int sslError, int result, const char* what);
  void TakeSessionInfo();
  void HandshakeEnded(bool ok);

  SslContext* context_ = nullptr;
  bool sslEnable_ = false;
  TSslMode sslMode_ = sslModeServer;
  std::string serverName_;
  uint16_t serverPort_ = 0;

  SSL* ssl_ = nullptr;
  std::string sessionKey_;  // where a client's sessions are filed; unchanged while ssl_ lives
  SSL_SESSION* offered_ = nullptr;  // the session the running handshake offers (a reference)
  bool tls12Hello_ = false;         // the hello was limited to TLS 1.2 for it
  bool handshakeDone_ = false;
  bool fatal_ = false;         // no close_notify may follow
  bool shutdownSent_ = false;
  std::string errorText_;
  std::string version_, cipher_, peerSubject_, peerIssuer_;
  bool sessionReused_ = false;
  long verifyResult_ = 0;
};

}  // namespace ky
