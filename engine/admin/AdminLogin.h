// The administration login: the stored form of the password, the rule for
// an engine without a password, and the slowing down of a peer that keeps
// sending wrong passwords.
//
// The password is never kept or written in a form that gives it back: Ky.ini
// holds a salted PBKDF2-HMAC-SHA256 hash ("pbkdf2-sha256$<rounds>$<salt
// hex>$<hash hex>"); an empty password is stored as the empty text. A
// byte-complemented password under "Password" is turned into a hash when it
// is read.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/SocketOwner.h"

namespace ky {

// The stored form of a password: the empty text for the empty password,
// else a hash with a fresh random salt.
std::string HashAdminPassword(std::string_view password);
// True when `password` is the one `stored` was made from. An empty stored
// value matches only the empty password; a stored value that is no hash of
// ours matches nothing. Compares in constant time.
bool VerifyAdminPassword(std::string_view stored, std::string_view password);
bool IsAdminPasswordHash(std::string_view text);

// A password that passed the check, remembered for a while so that the
// requests after a login skip the deliberately slow hash: only an
// HMAC-SHA256 of the stored hash and the password under a random key of
// this process is kept (never the password), compared in constant time.
// It holds for kLifetimeMs and only against the stored hash it was checked
// with; a changed password forgets it. A password that does not match it
// still goes through the full hash.
class VerifiedPasswordMemo {
 public:
  static constexpr uint64_t kLifetimeMs = 600000;

  VerifiedPasswordMemo();
  bool Matches(std::string_view stored, std::string_view password, uint64_t nowMs) const;
  void Remember(std::string_view stored, std::string_view password, uint64_t nowMs);
  void Forget();

 private:
  using Digest = std::array<unsigned char, 32>;
  Digest DigestOf(std::string_view stored, std::string_view password) const;

  Digest key_{};
  Digest digest_{};
  uint64_t expiresMs_ = 0;
  bool held_ = false;
};

// The peer address as the login rules count it: an IPv4-mapped IPv6 address
// ("::ffff:1.2.3.4") becomes the IPv4 address; anything else stays.
std::string NormalizePeerAddress(std::string_view address);
// 127.0.0.0/8, ::1 and their IPv4-mapped forms.
bool IsLoopbackPeer(std::string_view address);

// The other end of an administration connection as the login rules see it.
struct AdminPeer {
  // `local`: the socket of a loopback peer as the kernel names it
  // (FindLocalPeer); dropped for any other peer.
  AdminPeer(std::string_view peerAddress, std::optional<LocalPeer> local);

  // NormalizePeerAddress of the peer's address: what the log names.
  std::string address;
  // Nothing for a remote peer, or a loopback one the kernel did not name.
  std::optional<LocalPeer> local;
  // Whose failed logins count together (LoginThrottle). Every account of
  // this machine shares the loopback addresses, so a loopback peer counts
  // as its account, and one account's failures never hold back another's;
  // the connections an engine opened count apart from its account's own,
  // since they speak for the engine's clients. A remote peer, and a
  // loopback one whose account is unknown, count as their address.
  std::string key;
  // Whose connections count together against the per-peer cap: the
  // address, and for a loopback peer also `key`, so one account's silent
  // connections never shut another account out of the same address.
  std::string connectionKey;
};

// Failed logins per peer (AdminPeer::key). Once a peer has
// kFreeFailures failures within kWindowMs, each of its requests waits
// kFirstDelayMs before it is handled, doubling with every further failure
// up to kMaxDelayMs. The table holds at most kMaxPeers peers; the oldest
// entries make room.
class LoginThrottle {
 public:
  static constexpr size_t kFreeFailures = 5;
  static constexpr uint64_t kWindowMs = 300000;
  static constexpr uint64_t kFirstDelayMs = 1000;
  static constexpr uint64_t kMaxDelayMs = 30000;
  static constexpr size_t kMaxPeers = 4096;

  // How long the next request of `peer` waits (0: none).
  uint64_t DelayFor(const std::string& peer, uint64_t nowMs);
  void AddFailure(const std::string& peer, uint64_t nowMs);
  // A successful login forgets the peer's failures.
  void Clear(const std::string& peer) { failures_.erase(peer); }
  size_t PeerCount() const { return failures_.size(); }

 private:
  void Expire(std::deque<uint64_t>& times, uint64_t nowMs) const;
  void MakeRoom(uint64_t nowMs);

  std::unordered_map<std::string, std::deque<uint64_t>> failures_;
};

}  // namespace ky
