#include "platform/SslClientSessions.h"

#include <openssl/x509.h>

#include <ctime>
#include <iterator>

namespace ky {

namespace {

// Where an SSL keeps the key its sessions are filed under.
int KeyIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

const std::string* KeyOf(SSL* ssl) { return static_cast<const std::string*>(SSL_get_ex_data(ssl, KeyIndex())); }

// The session has outlived its own time-out, or that of the context that
// would offer it (a client context keeps sessions no longer than it says,
// whatever lifetime a server gave its ticket).
bool Expired(const SSL_SESSION* session, SSL* offering) {
  long timeout = SSL_SESSION_get_timeout(session);
  const long most = SSL_CTX_get_timeout(SSL_get_SSL_CTX(offering));
  if (most > 0 && most < timeout) timeout = most;
  return SSL_SESSION_get_time(session) + timeout <= static_cast<long>(std::time(nullptr));
}

// The hello offered TLS 1.3 and the server chose TLS 1.2.
bool ChoseTls12Over13(SSL* ssl) {
  const long most = SSL_get_max_proto_version(ssl);
  return SSL_version(ssl) == TLS1_2_VERSION && (most == 0 || most > TLS1_2_VERSION);
}

}  // namespace

SslClientSessions& SslClientSessions::Shared() {
  static SslClientSessions* cache = new SslClientSessions;  // lives as long as the process
  return *cache;
}

SSL_SESSION* SslClientSessions::Offer(SSL* ssl, const std::string* key, bool& tls12Hello) {
  tls12Hello = false;
  if (SSL_set_ex_data(ssl, KeyIndex(), const_cast<std::string*>(key)) != 1) return nullptr;
  SSL_SESSION* session = nullptr;
  bool tls12Server = false;
  {
    std::lock_guard guard(lock_);
    auto it = entries_.find(*key);
    if (it == entries_.end()) return nullptr;
    if (Expired(it->second.session, ssl)) {
      EraseLocked(it);
      return nullptr;
    }
    session = it->second.session;
    tls12Server = it->second.tls12Server;
    SSL_SESSION_up_ref(session);
  }
  if (SSL_set_session(ssl, session) != 1) {
    SSL_SESSION_free(session);
    return nullptr;
  }
  if (tls12Server && SSL_SESSION_get_protocol_version(session) == TLS1_2_VERSION)
    tls12Hello = SSL_set_max_proto_version(ssl, TLS1_2_VERSION) == 1;
  return session;
}

void SslClientSessions::HandshakeEnded(SSL* ssl, SSL_SESSION* offered, bool ok) {
  if (offered == nullptr) return;
  const bool resumed = ok && SSL_session_reused(ssl) == 1;
  if (resumed && !ChoseTls12Over13(ssl)) return;
  const std::string* key = KeyOf(ssl);
  if (key == nullptr) return;
  std::lock_guard guard(lock_);
  auto it = entries_.find(*key);
  if (it == entries_.end() || it->second.session != offered) return;
  if (resumed) {
    it->second.tls12Server = true;
  } else {
    EraseLocked(it);
  }
}

int SslClientSessions::NewSessionCallback(SSL* ssl, SSL_SESSION* session) {
  const std::string* key = KeyOf(ssl);
  if (key == nullptr || SSL_SESSION_is_resumable(session) != 1) return 0;
  // Under verification, only a server that passed it: a session of a
  // handshake that skipped or failed the check is never offered later in
  // place of the check.
  if ((SSL_get_verify_mode(ssl) & SSL_VERIFY_PEER) != 0 && SSL_get_verify_result(ssl) != X509_V_OK) return 0;
  Shared().Store(*key, session, ChoseTls12Over13(ssl));
  return 1;
}

void SslClientSessions::Store(const std::string& key, SSL_SESSION* session, bool tls12Server) {
  std::lock_guard guard(lock_);
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    SSL_SESSION_free(it->second.session);
    it->second.session = session;
    it->second.tls12Server = tls12Server;
    ages_.splice(ages_.end(), ages_, it->second.age);
    return;
  }
  if (entries_.size() >= kMaxEntries) EraseLocked(entries_.find(ages_.front()));
  ages_.push_back(key);
  entries_.emplace(key, Entry{session, std::prev(ages_.end()), tls12Server});
}

void SslClientSessions::EraseLocked(std::unordered_map<std::string, Entry>::iterator it) {
  SSL_SESSION_free(it->second.session);
  ages_.erase(it->second.age);
  entries_.erase(it);
}

}  // namespace ky
