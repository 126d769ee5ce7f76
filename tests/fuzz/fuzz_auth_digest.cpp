// Digest checks with the nonce-count table. Each input line is an
// Authorization value read as a site of type 3 would; and when it parses as
// Digest, a right response built from its count, for one of the nonces
// handed out (chosen by the line's first byte), must pass exactly when its
// count is above the highest that nonce used.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/auth/ClientAuthentication.h"
#include "platform/HexText.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

constexpr std::string_view kRealm = "fuzz.test";
constexpr std::string_view kTarget = "/p";

std::optional<uint64_t> Count(std::string_view nc) {
  if (nc.empty() || nc.size() > 8) return std::nullopt;
  uint64_t value = 0;
  for (char c : nc) {
    const int digit = ky::HexDigit(c);
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  int64_t now = 1700000000;
  ky::ClientAuthenticator authenticator([&now] { return now; });
  const auto passwords = [](std::string_view user) { return user == "alice" ? std::string("secret") : std::string(); };
  std::vector<std::string> nonces;
  for (int i = 0; i < 4; ++i) nonces.push_back(ky::IssueDigestChallenge(kRealm, false, authenticator.Nonces(), now).nonce);
  std::map<std::string, uint64_t> highest;

  while (!input.empty()) {
    const size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);

    ky::ClientCredentials credentials;
    const ky::CredentialRequest request{ky::kAuthBasicOrDigest, line, {}, "GET", kTarget, kRealm};
    authenticator.ReadCredentials(request, passwords, nullptr, credentials);
    Check(!credentials.digestAccepted || (credentials.user == "alice" && credentials.password == "secret"));

    const auto parsed = ky::AuthDigestGetRequest(line);
    if (!parsed) continue;
    const std::string& nonce = nonces[static_cast<uint8_t>(line[0]) % nonces.size()];
    const std::string ha1 = ky::AuthDigestCalcHA1("MD5", "alice", kRealm, "secret", nonce, parsed->cnonce);
    const std::string response = ky::AuthDigestCalcResponse(ha1, nonce, parsed->nc, parsed->cnonce, "auth", "GET",
                                                            kTarget, ky::AuthDigestGetBodyHash(""));
    ky::TAuthDigestRequest right = *parsed;
    right.username = "alice";
    right.realm = std::string(kRealm);
    right.uri = std::string(kTarget);
    right.nonce = nonce;
    right.qop = "auth";
    right.algorithm = "MD5";
    right.response = response;
    const ky::DigestCheckRequest check{right, "GET", kTarget, {}, kRealm, "secret"};
    const ky::DigestVerdict verdict = ky::CheckDigestResponse(check, authenticator.Nonces(), now);
    const std::optional<uint64_t> count = Count(parsed->nc);
    const bool expected = count && *count > highest[nonce];
    Check((verdict == ky::DigestVerdict::Accepted) == expected);
    Check(verdict != ky::DigestVerdict::Stale);
    if (expected) highest[nonce] = *count;
  }
  return 0;
}
