/*
 * Hashes and checks the administration password, remembers a verified one for a limited time,
 * derives the keys a peer is counted under, and delays peers that keep failing. HashAdminPassword
 * writes a text of four parts joined by '$', which ParseHash takes apart again for the other
 * password functions. AdminPeer's key is what a connection hands to LoginThrottle before its
 * request is processed. The memo and the throttle read no clock themselves: the caller passes the
 * time in milliseconds, and it must not run backwards between calls.
 */
#include "engine/admin/AdminLogin.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

#include "platform/HexText.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

constexpr std::string_view kHashScheme = "pbkdf2-sha256";
// A few milliseconds per check: requests are handled one at a time on the
// service thread, and the throttle limits how often a peer gets to try.
constexpr int kRounds = 60000;
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;

bool Derive(std::string_view password, const std::vector<unsigned char>& salt, int rounds,
            std::vector<unsigned char>& hash) {
  // Sized first, because the size of the vector is also the output length requested from PBKDF2.
  hash.assign(kHashBytes, 0);
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                           static_cast<int>(salt.size()), rounds, EVP_sha256(), static_cast<int>(hash.size()),
                           hash.data()) == 1;
}

struct ParsedHash {
  int rounds = 0;
  std::vector<unsigned char> salt;
  std::vector<unsigned char> hash;
};

// Splits at every '$' and keeps empty parts, so "a$$b" gives three parts and fails the count of
// four. On false, `parsed` may be partly filled and must not be used.
bool ParseHash(std::string_view text, ParsedHash& parsed) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dollar = text.find('$', start);
    parts.push_back(text.substr(start, dollar == std::string_view::npos ? std::string_view::npos : dollar - start));
    if (dollar == std::string_view::npos) break;
    start = dollar + 1;
  }
  if (parts.size() != 4 || parts[0] != kHashScheme) return false;
  std::optional<int32_t> rounds = TryStrToInt(parts[1]);
  // The count comes from the stored text, so hashes made with a different kRounds still verify.
  // The upper bound limits how long one check can hold the service thread.
  if (!rounds || *rounds < 1 || *rounds > 10000000) return false;
  parsed.rounds = *rounds;
  // Two hex digits make a byte: 32 digits give a salt of 16. The salt's length follows the text,
  // while the hash must fill kHashBytes.
  parsed.salt.resize(parts[2].size() / 2);
  parsed.hash.resize(kHashBytes);
  return !parsed.salt.empty() && HexBytes(parts[2], parsed.salt.data(), parsed.salt.size()) &&
         HexBytes(parts[3], parsed.hash.data(), parsed.hash.size());
}

}  // namespace

std::string HashAdminPassword(std::string_view password) {
  if (password.empty()) return {};
  std::vector<unsigned char> salt(kSaltBytes);
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
    throw std::runtime_error("no random bytes for the password salt");
  }
  std::vector<unsigned char> hash;
  if (!Derive(password, salt, kRounds, hash)) throw std::runtime_error("cannot hash the password");
  return std::string(kHashScheme) + "$" + std::to_string(kRounds) + "$" + HexText(salt.data(), salt.size()) + "$" +
         HexText(hash.data(), hash.size());
}

bool IsAdminPasswordHash(std::string_view text) {
  ParsedHash parsed;
  return ParseHash(text, parsed);
}

bool VerifyAdminPassword(std::string_view stored, std::string_view password) {
  // An empty stored text means no password is set, matching the empty result of HashAdminPassword;
  // only an empty password passes then.
  if (stored.empty()) return password.empty();
  ParsedHash parsed;
  if (!ParseHash(stored, parsed)) return false;
  std::vector<unsigned char> hash;
  if (!Derive(password, parsed.salt, parsed.rounds, hash)) return false;
  // The comparison takes the same time wherever the first difference lies. Both buffers hold
  // kHashBytes, one sized by Derive and the other by ParseHash.
  return CRYPTO_memcmp(hash.data(), parsed.hash.data(), kHashBytes) == 0;
}

VerifiedPasswordMemo::VerifiedPasswordMemo() {
  if (RAND_bytes(key_.data(), static_cast<int>(key_.size())) != 1) {
    throw std::runtime_error("no random bytes for the password memo");
  }
}

// The stored text is part of the message, so once the password setting changes, a remembered
// digest no longer matches, even without Forget.
VerifiedPasswordMemo::Digest VerifiedPasswordMemo::DigestOf(std::string_view stored, std::string_view password) const {
  // The stored text holds no NUL: the two parts cannot run into each other.
  std::string message;
  message.reserve(stored.size() + 1 + password.size());
  message.append(stored).append(1, '\0').append(password);
  Digest digest{};
  size_t length = 0;
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key_.data(), key_.size(),
                 reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest.data(), digest.size(),
                 &length) ||
      length != digest.size()) {
    throw std::runtime_error("HMAC-SHA256 failed");
  }
  OPENSSL_cleanse(message.data(), message.size());
  return digest;
}

bool VerifiedPasswordMemo::Matches(std::string_view stored, std::string_view password, uint64_t nowMs) const {
  if (!held_ || nowMs >= expiresMs_) return false;
  const Digest digest = DigestOf(stored, password);
  return CRYPTO_memcmp(digest.data(), digest_.data(), digest.size()) == 0;
}

void VerifiedPasswordMemo::Remember(std::string_view stored, std::string_view password, uint64_t nowMs) {
  // One pair is held at a time, and a new one replaces it. The digest comes first: if it throws,
  // the earlier entry and its expiry stay as they were.
  digest_ = DigestOf(stored, password);
  expiresMs_ = nowMs + kLifetimeMs;
  held_ = true;
}

void VerifiedPasswordMemo::Forget() {
  OPENSSL_cleanse(digest_.data(), digest_.size());
  held_ = false;
}

std::string NormalizePeerAddress(std::string_view address) {
  constexpr std::string_view kMapped = "::ffff:";
  if (address.size() > kMapped.size() && SameText(address.substr(0, kMapped.size()), kMapped) &&
      address.find('.') != std::string_view::npos) {
    return std::string(address.substr(kMapped.size()));
  }
  return std::string(address);
}

bool IsLoopbackPeer(std::string_view address) {
  std::string normal = NormalizePeerAddress(address);
  in_addr v4{};
  if (inet_pton(AF_INET, normal.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, normal.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

AdminPeer::AdminPeer(std::string_view peerAddress, std::optional<LocalPeer> localPeer)
    : address(NormalizePeerAddress(peerAddress)) {
  if (IsLoopbackPeer(address)) local = localPeer;
  if (!local) {
    key = address;
    connectionKey = address;
  } else {
    // No address holds a blank: these never meet an address's key.
    key = (local->engineOpened || local->thisProcess ? "engine of account " : "account ") +
          std::to_string(local->owner);
    connectionKey = address + ' ' + key;
  }
}

// Times are appended in order, so the oldest is in front and the loop can stop at the first one
// still inside the window.
void LoginThrottle::Expire(std::deque<uint64_t>& times, uint64_t nowMs) const {
  while (!times.empty() && nowMs - times.front() >= kWindowMs) times.pop_front();
}

uint64_t LoginThrottle::DelayFor(const std::string& peer, uint64_t nowMs) {
  auto found = failures_.find(peer);
  if (found == failures_.end()) return 0;
  Expire(found->second, nowMs);
  size_t count = found->second.size();
  if (count == 0) {
    failures_.erase(found);
    return 0;
  }
  if (count < kFreeFailures) return 0;
  size_t doublings = count - kFreeFailures;
  uint64_t delay = kFirstDelayMs;
  // Three failures beyond kFreeFailures double the first delay three times, to eight times its
  // value. Stopping at the maximum keeps the product from growing on; the last doubling may
  // overshoot, so the return caps it.
  for (size_t i = 0; i < doublings && delay < kMaxDelayMs; ++i) delay *= 2;
  return delay < kMaxDelayMs ? delay : kMaxDelayMs;
}

void LoginThrottle::AddFailure(const std::string& peer, uint64_t nowMs) {
  // Only a new peer needs room. This must come before operator[] inserts its empty queue, which
  // MakeRoom would erase again.
  if (failures_.find(peer) == failures_.end() && failures_.size() >= kMaxPeers) MakeRoom(nowMs);
  std::deque<uint64_t>& times = failures_[peer];
  Expire(times, nowMs);
  times.push_back(nowMs);
  // More than enough to reach the longest delay; older ones count no more.
  while (times.size() > kFreeFailures + 16) times.pop_front();
}

void LoginThrottle::MakeRoom(uint64_t nowMs) {
  // First every peer whose failures have all expired; if none has, the
  // peer whose last failure is the oldest.
  for (auto it = failures_.begin(); it != failures_.end();) {
    Expire(it->second, nowMs);
    it = it->second.empty() ? failures_.erase(it) : std::next(it);
  }
  if (failures_.size() < kMaxPeers) return;
  auto oldest = failures_.begin();
  for (auto it = failures_.begin(); it != failures_.end(); ++it) {
    // The first pass removed every empty queue, so back() has an element to read here.
    if (it->second.back() < oldest->second.back()) oldest = it;
  }
  failures_.erase(oldest);
}

}  // namespace ky
