/*
 * Hands out Digest nonces and checks the responses made with them. IssueDigestChallenge records
 * each nonce in the table; CheckDigestResponse recomputes the expected response, then checks the
 * nonce's age, and takes its count last. The table keeps the nonces in a list by age and in a map
 * by value, both changed together under one mutex.
 */
#include "engine/auth/DigestCheck.h"

#include <ctime>

#include "platform/HexText.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr size_t kMaxNonceCountDigits = 8;

// At most eight hex digits are read, so the shift cannot overflow: "0000000a" gives 10, while an
// empty text or a ninth digit gives nothing.
std::optional<uint64_t> ParseNonceCount(std::string_view text) {
  if (text.empty() || text.size() > kMaxNonceCountDigits) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  return value;
}

// Rounds down for times before 1970 too: -1 gives -86400 / 86400 = -1, where plain division would
// give day 0.
int64_t DayOf(int64_t seconds) {
  return seconds >= 0 ? seconds / kSecondsPerDay : (seconds - kSecondsPerDay + 1) / kSecondsPerDay;
}

}  // namespace

int64_t SystemSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

void DigestNonceTable::Issue(const std::string& nonce) {
  std::lock_guard lock(mutex_);
  // A known nonce keeps its entry, since a new one would set its highest count back to 0 and let
  // used counts pass again. Leaving at capacity 0 also keeps the loop below from reading the front
  // of an empty list.
  if (capacity_ == 0 || entries_.count(nonce) != 0) return;
  while (entries_.size() >= capacity_) {
    entries_.erase(order_.front());
    order_.pop_front();
  }
  order_.push_back(nonce);
  entries_[nonce] = Entry{0, std::prev(order_.end())};
}

DigestNonceTable::CountResult DigestNonceTable::TakeCount(const std::string& nonce, uint64_t nonceCount) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(nonce);
  if (found == entries_.end()) return CountResult::Unknown;
  // The highest count starts at 0, so a first nc of 0 is already refused. Counts must arrive
  // rising: after 3, a late 2 is Replayed.
  if (nonceCount <= found->second.highestCount) return CountResult::Replayed;
  found->second.highestCount = nonceCount;
  return CountResult::Taken;
}

size_t DigestNonceTable::Size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// Issued on day 10, a nonce is good on days 10 and 11 and stale from day 12, so it lives between
// one and two days depending on the hour of issue.
bool IsDigestNonceStale(int64_t issued, int64_t now) { return DayOf(issued) + 2 <= DayOf(now); }

DigestVerdict CheckDigestResponse(const DigestCheckRequest& request, DigestNonceTable& nonces, int64_t now) {
  const TAuthDigestRequest& digest = request.digest;
  const bool uriNamesTarget =
      digest.uri == request.target || (!request.pathTarget.empty() && digest.uri == request.pathTarget);
  // An empty password must stop here: hashed like any other, it would let a client log in as an
  // unknown user by using an empty password.
  if (digest.realm != request.realm || !uriNamesTarget || request.password.empty()) return DigestVerdict::Refused;
  const std::optional<int64_t> issued = AuthDigestNonceTime(digest.nonce);
  if (!issued) return DigestVerdict::Refused;  // not a nonce of ours
  // Only "auth": our challenges offer nothing else, and without a count a
  // response could be replayed.
  const std::optional<uint64_t> count = ParseNonceCount(digest.nc);
  if (!SameText(digest.qop, "auth") || !count) return DigestVerdict::Refused;
  const std::string ha1 =
      AuthDigestCalcHA1(digest.algorithm, digest.username, digest.realm, request.password, digest.nonce, digest.cnonce);
  const std::string expected = AuthDigestCalcResponse(ha1, digest.nonce, digest.nc, digest.cnonce, digest.qop,
                                                      request.method, digest.uri, AuthDigestGetBodyHash(""));
  // Comes before the age check, so that Stale, which spares the user a new prompt, is told just to
  // clients that know the password.
  if (!ConstantTimeEquals(expected, LowerCase(digest.response))) return DigestVerdict::Refused;
  if (IsDigestNonceStale(*issued, now)) return DigestVerdict::Stale;
  // The count is taken after the response proved right; otherwise a wrong response with a high nc
  // would use up the counts of the real client.
  switch (nonces.TakeCount(digest.nonce, *count)) {
    case DigestNonceTable::CountResult::Taken:
      return DigestVerdict::Accepted;
    case DigestNonceTable::CountResult::Unknown:
      return DigestVerdict::Stale;
    case DigestNonceTable::CountResult::Replayed:
      break;
  }
  return DigestVerdict::Refused;
}

TAuthDigestChallenge IssueDigestChallenge(std::string_view realm, bool stale, DigestNonceTable& nonces, int64_t now) {
  TAuthDigestChallenge challenge = AuthDigestGenerateChallenge(realm, stale, now);
  nonces.Issue(challenge.nonce);
  return challenge;
}

}  // namespace ky
