// The check of a client's Digest response, with replay protection: every
// nonce we hand out is remembered with the highest nonce count (nc) its
// responses used, and a response must use a higher one. The table is
// bounded; a nonce pushed out of it (or one handed out before a restart)
// counts as stale, so the client retries with a fresh nonce without asking
// its user.
//
// Thread-safe: one table serves all connections of a listener.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/http/DigestAuth.h"

namespace ky {

// Seconds since 1970 (UTC); injectable for tests.
using AuthClock = std::function<int64_t()>;
int64_t SystemSeconds();

enum class DigestVerdict {
  Accepted,
  Refused,  // wrong realm, uri, nonce, password, response, or a replay
  Stale,    // right response, but the nonce is too old or forgotten: challenge again with stale=true
};

class DigestNonceTable {
 public:
  explicit DigestNonceTable(size_t capacity = 65536) : capacity_(capacity) {}

  // Remembers a nonce just handed out (no count used yet); the oldest
  // nonce leaves a full table.
  void Issue(const std::string& nonce);
  // Takes `nonceCount` for `nonce` when it is above the highest seen.
  enum class CountResult { Taken, Replayed, Unknown };
  CountResult TakeCount(const std::string& nonce, uint64_t nonceCount);
  size_t Size() const;

 private:
  struct Entry {
    uint64_t highestCount = 0;
    std::list<std::string>::iterator age;
  };
  size_t capacity_;
  mutable std::mutex mutex_;
  std::list<std::string> order_;  // oldest first
  std::unordered_map<std::string, Entry> entries_;
};

// A nonce is fresh through the UTC day after the day it was issued.
bool IsDigestNonceStale(int64_t issued, int64_t now);

// What the request offers to be checked against.
struct DigestCheckRequest {
  const TAuthDigestRequest& digest;
  std::string_view method;
  std::string_view target;  // the request target as the request line gave it
  // A proxy's absolute target may also be named by its path and query
  // (clients differ); empty otherwise.
  std::string_view pathTarget;
  std::string_view realm;   // ours
  std::string_view password;  // the stored password of digest.username; empty: no such user
};

// The realm must be ours, the uri the request target (or its path), the nonce one of
// ours, qop "auth" with a hexadecimal nc above the last one the nonce used,
// and the response right for the password. A right response on an old or
// forgotten nonce is Stale.
DigestVerdict CheckDigestResponse(const DigestCheckRequest& request, DigestNonceTable& nonces, int64_t now);

// A challenge for `realm` whose nonce is stamped `now` and remembered.
TAuthDigestChallenge IssueDigestChallenge(std::string_view realm, bool stale, DigestNonceTable& nonces, int64_t now);

}  // namespace ky
