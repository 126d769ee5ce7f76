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
// handshake failed, is dropped. At most kMaxEntries keys are kept, the
// oldest going first; expired sessions are dropped when met.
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
  // with SSL_SESSION_free), or nullptr.
  SSL_SESSION* Offer(SSL* ssl, const std::string* key);
  // The connection's handshake ended: drops `offered` when the handshake
  // failed or the server did not resume it (unless a newer session took its
  // place meanwhile).
  void HandshakeEnded(SSL* ssl, SSL_SESSION* offered, bool ok);

  // For SSL_CTX_sess_set_new_cb of a client context.
  static int NewSessionCallback(SSL* ssl, SSL_SESSION* session);


 private:
  SslClientSessions() = default;
  struct Entry {
    SSL_SESSION* session;
    std::list<std::string>::iterator age;
  };
  void Store(const std::string& key, SSL_SESSION* session);  // takes the reference
  void EraseLocked(std::unordered_map<std::string, Entry>::iterator it);

  std::mutex lock_;
  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> ages_;  // keys, oldest first
};

}  // namespace ky
