// The TLS sessions that outgoing connections resume: one per server and
// setting, shared by every loop and every client context of the process, so that a request
// on a new connection (a POST goes on one of its own) skips the full
// handshake and the server's certificate.
//
// A session is filed under a key made of everything its checks depended on:
// the client context's verification settings (SslContext::SessionScope: CA
// file and folder, verify on or off, client certificate), the name sent as
// SNI and verified, the address and port of the connection, and the
// server's port (another one through a proxy's tunnel). A session got under
// one setting is therefore never offered under another, and a server's session
// under verification is stored only when its chain and name checked out on
// the full handshake it came from (a resumed handshake carries that result).
//
// Sessions arrive through the context's new-session callback (TLS 1.3
// tickets come after the handshake, during reading); the newest one for a
// key replaces the one before. A session that the server declined, or whose
// handshake failed, is dropped.
//
// A server that, offered TLS 1.3, chose TLS 1.2 (a hello that offers TLS
// 1.3 lets a server choose less only in plain sight: the library checks
// the downgrade sentinel) gets its TLS 1.2 session offered in a TLS 1.2
// hello, which needs no key share: a TLS 1.3 hello makes one for nothing
// when the server resumes TLS 1.2, and that key is most of a resumed
// handshake's work. Should that hello fail (the server has dropped TLS
// 1.2 meanwhile), the session is dropped and the next hello offers TLS 1.3
// again; the failed connection says so (SslSocket's
// SslFreshHandshakeMayPass), for its client to connect once more. A
// session the server declined under such a hello is replaced by a full
// TLS 1.2 handshake's, which proves nothing of the server's versions: the
// hello after it offers TLS 1.3 again. At most kMaxEntries keys are kept, the
// oldest going first. A session is offered no longer than the offering
// context's session time-out (SslContext's SslSessionTimeout, 300 s) from
// the handshake that made it, and so is the TLS 1.2-only hello that goes
// with it: an expired session is dropped when met, and the next hello
// offers TLS 1.3 in a full handshake.
//
// Threads: one mutex, taken only when a connection starts its handshake,
// when a session arrives and when one is dropped, and held only for the
// map's own work (a look-up, an insertion, a reference count).
#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace ky {

class SslClientSessions {
 public:
  static constexpr size_t kMaxEntries = 1024;

  // The process's cache.
  static SslClientSessions& Shared();

  // Files `ssl`'s sessions under `key` (which must outlive the SSL's
  // handshakes and reading) and offers the session kept for it, if any.
  // Answers the offered session with a reference of the caller's (free it
  // with SSL_SESSION_free), or nullptr; `tls12Hello` tells whether the
  // hello was limited to TLS 1.2 for it.
  SSL_SESSION* Offer(SSL* ssl, const std::string* key, bool& tls12Hello);
  // The connection's handshake ended: drops `offered` when the handshake
  // failed or the server did not resume it (unless a newer session took its
  // place meanwhile), and notes a server that resumed it in TLS 1.2 when
  // offered TLS 1.3.
  void HandshakeEnded(SSL* ssl, SSL_SESSION* offered, bool ok);

  // For SSL_CTX_sess_set_new_cb of a client context.
  static int NewSessionCallback(SSL* ssl, SSL_SESSION* session);

 private:
  SslClientSessions() = default;
  struct Entry {
    SSL_SESSION* session;
    std::list<std::string>::iterator age;
    bool tls12Server;  // offered TLS 1.3, the server chose TLS 1.2
  };
  // Takes the reference.
  void Store(const std::string& key, SSL_SESSION* session, bool tls12Server);
  void EraseLocked(std::unordered_map<std::string, Entry>::iterator it);

  std::mutex lock_;
  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> ages_;  // keys, oldest first
};

}  // namespace ky
