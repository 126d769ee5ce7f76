/*
 * Checks the parts of the administrator login: password hashing, the memo of a password already
 * verified, the classing of peer addresses and the throttle after failed attempts. Memo and
 * throttle take the current time in milliseconds as an argument, so expiry and delays are tested
 * with plain numbers and without waiting. The throttle counts failures per peer address, and its
 * delay depends on how many of them still lie within the time window.
 */
#include "engine/admin/AdminLogin.h"

#include <gtest/gtest.h>

#include <string>

namespace ky {
namespace {

// The salt is part of the stored text, so verification works from that text and the password
// alone.
TEST(AdminPasswordHash, VerifiesOnlyThePasswordItWasMadeFrom) {
  const std::string stored = HashAdminPassword("Secret pass");
  EXPECT_TRUE(IsAdminPasswordHash(stored));
  EXPECT_EQ(stored.find("Secret"), std::string::npos);
  EXPECT_TRUE(VerifyAdminPassword(stored, "Secret pass"));
  EXPECT_FALSE(VerifyAdminPassword(stored, "secret pass"));  // case counts
  EXPECT_FALSE(VerifyAdminPassword(stored, "Secret pas"));
  EXPECT_FALSE(VerifyAdminPassword(stored, ""));
  // A fresh salt each time: equal passwords give different stored texts.
  EXPECT_NE(HashAdminPassword("Secret pass"), stored);
  // Bytes that are no text in any encoding pass through unchanged.
  const std::string binary("\xff\x01 \xf2", 4);
  // The explicit length of 4 and the high bytes check that the password is treated as bytes, not
  // as text to be converted.
  EXPECT_TRUE(VerifyAdminPassword(HashAdminPassword(binary), binary));
}

TEST(AdminPasswordHash, EmptyAndForeignStoredValues) {
  // An empty password is stored as empty text and not as a hash, so an empty stored value admits
  // the empty password and no other.
  EXPECT_EQ(HashAdminPassword(""), "");
  EXPECT_TRUE(VerifyAdminPassword("", ""));
  EXPECT_FALSE(VerifyAdminPassword("", "x"));
  // A value that is no hash of ours (a hand-edited or old Ky.ini) lets no
  // one in, not even with that very text.
  for (const char* foreign : {"secret", "pbkdf2-sha256$1$00$00", "pbkdf2-sha256$x$0011$" /* bad rounds */,
                              "md5$60000$0011$00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"}) {
    EXPECT_FALSE(IsAdminPasswordHash(foreign)) << foreign;
    EXPECT_FALSE(VerifyAdminPassword(foreign, foreign)) << foreign;
    EXPECT_FALSE(VerifyAdminPassword(foreign, "")) << foreign;
  }
}

TEST(VerifiedPasswordMemo, AdmitsOnlyTheRememberedPasswordAgainstItsHashUntilItExpires) {
  const std::string stored = HashAdminPassword("right");
  // Has another salt and so another text. The memo is tied to the stored text, so setting even the
  // same password again makes the remembered entry useless.
  const std::string other = HashAdminPassword("right");  // the same password set again
  VerifiedPasswordMemo memo;
  const uint64_t now = 5000000;
  EXPECT_FALSE(memo.Matches(stored, "right", now));  // nothing remembered yet
  memo.Remember(stored, "right", now);
  struct Case {
    // A pointer, so that a row can choose between the two hashes without copying them.
    const std::string* stored;
    const char* password;
    uint64_t at;
    bool matches;
  };
  const Case cases[] = {
      {&stored, "right", now, true},
      {&stored, "right", now + VerifiedPasswordMemo::kLifetimeMs - 1, true},
      {&stored, "right", now + VerifiedPasswordMemo::kLifetimeMs, false},
      {&stored, "Right", now, false},
      {&stored, "righ", now, false},
      {&stored, "", now, false},
      {&other, "right", now, false},
  };
  // The lifetime is exclusive at its end: one millisecond before it the password still matches, at
  // exactly kLifetimeMs it does not. The failed matches in the table do not clear the entry, since
  // Remember is called just once.
  for (const Case& c : cases) EXPECT_EQ(memo.Matches(*c.stored, c.password, c.at), c.matches) << c.password;
  memo.Forget();
  EXPECT_FALSE(memo.Matches(stored, "right", now));
}

// An IPv4 address mapped into IPv6 is reduced to its IPv4 form, with the prefix in either case, so
// one peer does not appear under two names. The whole 127 range is loopback. The name localhost is
// not resolved and does not count.
TEST(AdminLoginPeers, LoopbackAndMappedAddresses) {
  struct Case {
    const char* address;
    bool loopback;
    const char* normal;
  };
  const Case cases[] = {
      {"127.0.0.1", true, "127.0.0.1"},
      {"127.0.0.2", true, "127.0.0.2"},
      {"127.255.255.254", true, "127.255.255.254"},
      {"::1", true, "::1"},
      {"::ffff:127.0.0.1", true, "127.0.0.1"},
      {"::FFFF:127.1.2.3", true, "127.1.2.3"},
      {"192.0.2.2", false, "192.0.2.2"},
      {"10.0.0.1", false, "10.0.0.1"},
      {"128.0.0.1", false, "128.0.0.1"},
      {"::ffff:192.0.2.2", false, "192.0.2.2"},
      {"::2", false, "::2"},
      {"fe80::1", false, "fe80::1"},
      {"", false, ""},
      {"localhost", false, "localhost"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsLoopbackPeer(c.address), c.loopback) << c.address;
    EXPECT_EQ(NormalizePeerAddress(c.address), c.normal) << c.address;
  }
}

TEST(LoginThrottle, DelaysAfterFiveFailuresDoublingToThirtySeconds) {
  LoginThrottle throttle;
  uint64_t now = 1000000;
  const std::string peer = "127.0.0.2";
  // Delay expected before the next request, after n failures.
  const uint64_t expected[] = {0, 0, 0, 0, 0, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000};
  for (size_t failures = 0; failures < std::size(expected); ++failures) {
    // Asked before the next failure is added, so the index equals the failures so far. Five give
    // 1000 ms and nine give 16000; ten would give 32000 and are capped at 30000. The last failure
    // is already 100 ms old here, yet the full figure is expected: the result is the length of the
    // delay, not the time left.
    EXPECT_EQ(throttle.DelayFor(peer, now), expected[failures]) << failures << " failures";
    throttle.AddFailure(peer, now);
    now += 100;
  }
  // Another peer is not touched.
  EXPECT_EQ(throttle.DelayFor("127.0.0.1", now), 0u);
  // A success forgets the failures.
  throttle.Clear(peer);
  EXPECT_EQ(throttle.DelayFor(peer, now), 0u);
}

TEST(LoginThrottle, FailuresOlderThanFiveMinutesNoLongerCount) {
  LoginThrottle throttle;
  const std::string peer = "192.0.2.9";
  uint64_t start = 50;
  // These four lie at start to start + 3, far from the fifth, so that they leave the window well
  // before it does.
  for (int i = 0; i < 4; ++i) throttle.AddFailure(peer, start + static_cast<uint64_t>(i));
  throttle.AddFailure(peer, start + 200000);
  // All five are still inside the window, which is just enough for the first delay.
  EXPECT_EQ(throttle.DelayFor(peer, start + 200001), LoginThrottle::kFirstDelayMs);
  // The first four expire; one failure is left.
  EXPECT_EQ(throttle.DelayFor(peer, start + LoginThrottle::kWindowMs + 10), 0u);
  throttle.AddFailure(peer, start + LoginThrottle::kWindowMs + 20);
  // The late failure and the new one make two, too few for a delay.
  EXPECT_EQ(throttle.DelayFor(peer, start + LoginThrottle::kWindowMs + 30), 0u);
  // All expired: the peer leaves the table.
  EXPECT_EQ(throttle.DelayFor(peer, start + 3 * LoginThrottle::kWindowMs), 0u);
  // The DelayFor call above has dropped the peer, so old entries go without a separate cleanup
  // call.
  EXPECT_EQ(throttle.PeerCount(), 0u);
}

TEST(LoginThrottle, TableStaysBoundedAndEvictsTheQuietestPeers) {
  LoginThrottle throttle;
  // Spreads the index over the last two parts of the address, so each filler is a different peer:
  // 300 gives 10.0.1.44.
  auto filler = [](size_t i) { return "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256); };
  uint64_t now = 1000000;
  // Fills the table to its limit with one failure per peer. Advancing the time with each gives
  // them a definite order of age.
  for (size_t i = 0; i < LoginThrottle::kMaxPeers; ++i) throttle.AddFailure(filler(i), now++);
  const std::string attacker = "198.51.100.1";
  for (int i = 0; i < 6; ++i) throttle.AddFailure(attacker, now++);
  // The table is full by now, so each further peer needs another to go.
  for (size_t i = LoginThrottle::kMaxPeers; i < LoginThrottle::kMaxPeers + 100; ++i) {
    throttle.AddFailure(filler(i), now++);
  }
  EXPECT_LE(throttle.PeerCount(), LoginThrottle::kMaxPeers);
  // Six failures give twice the first delay. Any smaller figure would mean that the busy peer was
  // evicted and its count lost, although fillers with one failure each were there to go instead.
  EXPECT_EQ(throttle.DelayFor(attacker, now), 2 * LoginThrottle::kFirstDelayMs);
}

}  // namespace
}  // namespace ky
