/*
 * Server side of HTTP Digest authentication with MD5: it issues challenges, parses Authorization
 * values and computes the hashes to compare with the client's. A nonce carries its own time stamp,
 * a random salt and an HMAC over both under a per-process secret, so AuthDigestNonceTime can
 * recognise a nonce and read its time without any stored list; judging its age is left to the
 * caller. For a request, the parsed fields feed AuthDigestCalcHA1, whose result feeds
 * AuthDigestCalcResponse, and ConstantTimeEquals can compare that with the response field.
 */
#include "engine/http/DigestAuth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <initializer_list>
#include <iterator>
#include <stdexcept>

#include "platform/HexText.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

constexpr size_t kSecretSize = 32;
constexpr size_t kStampSize = 8;
constexpr size_t kNonceSaltSize = 8;
constexpr size_t kMacSize = 32;
// The part the MAC covers: 8 bytes of stamp and 8 of salt. With the 32-byte MAC behind it a nonce
// is 48 bytes before hex coding, and AuthDigestNonceTime relies on the same layout.
constexpr size_t kNoncePayloadSize = kStampSize + kNonceSaltSize;
constexpr size_t kOpaqueSize = 16;

void OpenSslRandom(unsigned char* out, size_t size) {
  if (RAND_bytes(out, static_cast<int>(size)) != 1) throw std::runtime_error("RAND_bytes failed");
}

void OsRandom(unsigned char* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from what is already filled.
    const ssize_t got = getrandom(out + done, size - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("getrandom failed");
    }
    done += static_cast<size_t>(got);
  }
}

const std::array<unsigned char, kSecretSize>& ProcessSecret() {
  // Filled once, on first use, and thread-safe as a local static. Each process start draws a new
  // secret, so nonces issued before a restart no longer verify. If the random source throws, the
  // next call tries again.
  static const std::array<unsigned char, kSecretSize> secret = [] {
    std::array<unsigned char, kSecretSize> bytes{};
    OpenSslRandom(bytes.data(), bytes.size());
    return bytes;
  }();
  return secret;
}

// `payload` must point to at least kNoncePayloadSize bytes; the length is not passed.
std::array<unsigned char, kMacSize> NonceMac(const unsigned char* payload) {
  std::array<unsigned char, kMacSize> mac{};
  size_t macSize = 0;
  const auto& secret = ProcessSecret();
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, secret.data(), secret.size(), payload,
                 kNoncePayloadSize, mac.data(), mac.size(), &macSize) ||
      macSize != kMacSize)
    throw std::runtime_error("HMAC-SHA256 failed");
  return mac;
}

std::string Md5Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr))
    throw std::runtime_error("MD5 failed");
  return HexText(digest, size);
}

// Empty parts keep their colon: "a", "" and "b" give "a::b". The hashes depend on this, since an
// empty password must still hold its place.
std::string Joined(std::initializer_list<std::string_view> parts) {
  std::string text;
  bool first = true;
  for (std::string_view part : parts) {
    if (!first) text += ':';
    first = false;
    text.append(part);
  }
  return text;
}

// --- Authorization value parsing -------------------------------------------

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsTokenChar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Unquoted values are taken leniently (some clients send uri=/path bare):
// anything up to a blank, comma or quote that is not a control byte.
bool IsBareValueChar(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte > 0x20 && byte != 0x7f && c != ',' && c != '"' && c != '\\';
}

bool IsControl(char c) {
  // The unsigned cast keeps bytes from 0x80 up, as in UTF-8 names, from comparing as negative and
  // counting as controls.
  const auto byte = static_cast<unsigned char>(c);
  return (byte < 0x20 && c != '\t') || byte == 0x7f;
}

class ParamReader {
 public:
  explicit ParamReader(std::string_view text) : text_(text) {}

  void SkipBlanks() {
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
  }
  bool AtEnd() const { return pos_ >= text_.size(); }
  // No bounds check: callers must have seen AtEnd() return false first.
  char Peek() const { return text_[pos_]; }
  void Advance() { ++pos_; }

  std::string_view Token() {
    const size_t start = pos_;
    while (pos_ < text_.size() && IsTokenChar(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  // Reads a bare or quoted value and returns nullopt for broken syntax. A bare value needs at
  // least one character, but a quoted one may be empty, so "" yields an empty string rather than
  // nullopt.
  std::optional<std::string> Value() {
    if (AtEnd()) return std::nullopt;
    if (text_[pos_] != '"') {
      const size_t start = pos_;
      while (pos_ < text_.size() && IsBareValueChar(text_[pos_])) ++pos_;
      if (pos_ == start) return std::nullopt;
      return std::string(text_.substr(start, pos_ - start));
    }
    ++pos_;
    std::string value;
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (c == '"') return value;
      // A backslash makes the next character literal, so an escaped quote does not end the value:
      // "a\"b" reads as a"b. The escaped character still has to pass the control test below.
      if (c == '\\') {
        if (pos_ >= text_.size()) return std::nullopt;
        c = text_[pos_++];
      }
      if (IsControl(c)) return std::nullopt;
      value += c;
    }
    return std::nullopt;  // unterminated
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

struct DigestField {
  std::string_view name;
  std::string TAuthDigestRequest::*member;
};

// A field's position here is also its bit in the `seen` mask of AuthDigestGetRequest, so the table
// must not outgrow the bits of an unsigned.
constexpr DigestField kDigestFields[] = {
    {"username", &TAuthDigestRequest::username}, {"realm", &TAuthDigestRequest::realm},
    {"nonce", &TAuthDigestRequest::nonce},       {"uri", &TAuthDigestRequest::uri},
    {"response", &TAuthDigestRequest::response}, {"algorithm", &TAuthDigestRequest::algorithm},
    {"cnonce", &TAuthDigestRequest::cnonce},     {"opaque", &TAuthDigestRequest::opaque},
    {"qop", &TAuthDigestRequest::qop},           {"nc", &TAuthDigestRequest::nc},
};

// Index into kDigestFields, or -1 for a parameter we do not use.
int DigestFieldIndex(std::string_view name) {
  for (size_t i = 0; i < std::size(kDigestFields); ++i)
    if (SameText(kDigestFields[i].name, name)) return static_cast<int>(i);
  return -1;
}

}  // namespace

std::optional<TAuthDigestRequest> AuthDigestGetRequest(std::string_view authorization) {
  ParamReader reader(authorization);
  reader.SkipBlanks();
  if (!SameText(reader.Token(), "Digest")) return std::nullopt;
  // A blank must follow the scheme name, so "Digest" alone or "Digest,..." is refused.
  if (reader.AtEnd() || !IsBlank(reader.Peek())) return std::nullopt;

  TAuthDigestRequest request;
  unsigned seen = 0;  // bit per known parameter, to refuse repeats
  for (;;) {
    // Empty list elements and blanks around commas are allowed.
    reader.SkipBlanks();
    while (!reader.AtEnd() && reader.Peek() == ',') {
      reader.Advance();
      reader.SkipBlanks();
    }
    if (reader.AtEnd()) break;
    const std::string_view name = reader.Token();
    if (name.empty()) return std::nullopt;
    reader.SkipBlanks();
    if (reader.AtEnd() || reader.Peek() != '=') return std::nullopt;
    reader.Advance();
    reader.SkipBlanks();
    std::optional<std::string> value = reader.Value();
    if (!value) return std::nullopt;
    // Unknown parameters must still be well formed to get this far, but their values are dropped
    // and they may repeat.
    if (const int index = DigestFieldIndex(name); index >= 0) {
      const unsigned bit = 1u << index;
      if (seen & bit) return std::nullopt;
      seen |= bit;
      request.*kDigestFields[index].member = std::move(*value);
    }
    reader.SkipBlanks();
    // Only a comma or the end may follow a value; the comma itself is consumed at the start of the
    // next round.
    if (!reader.AtEnd() && reader.Peek() != ',') return std::nullopt;
  }

  // Absent and empty look the same here, as fields default to empty strings, so username="" is
  // refused too.
  if (request.username.empty() || request.realm.empty() || request.nonce.empty() || request.uri.empty() ||
      request.response.empty())
    return std::nullopt;
  // With a qop the response hash also covers cnonce and nc, so both must be present; without one
  // they are not needed.
  if (!request.qop.empty() && (request.cnonce.empty() || request.nc.empty())) return std::nullopt;
  return request;
}

std::string AuthDigestGenerateNonce(int64_t unixTime) {
  unsigned char payload[kNoncePayloadSize];
  const auto stamp = static_cast<uint64_t>(unixTime);
  // Writes the stamp with its highest byte first, the order AuthDigestNonceTime reads back: a time
  // of 258 ends in the bytes 1, 2.
  for (size_t i = 0; i < kStampSize; ++i) payload[i] = static_cast<unsigned char>(stamp >> (8 * (kStampSize - 1 - i)));
  // The salt makes nonces issued within the same second differ.
  OpenSslRandom(payload + kStampSize, kNonceSaltSize);
  const auto mac = NonceMac(payload);
  return HexText(payload, sizeof payload) + HexText(mac.data(), mac.size());
}

std::optional<int64_t> AuthDigestNonceTime(std::string_view nonce) {
  constexpr size_t kBytes = kNoncePayloadSize + kMacSize;
  unsigned char bytes[kBytes];
  if (!HexBytes(nonce, bytes, kBytes)) return std::nullopt;
  const auto mac = NonceMac(bytes);
  // The MAC is checked before the stamp is decoded, so a returned time comes from a nonce made
  // with this process's secret. The comparison takes the same time wherever the first difference
  // lies.
  if (CRYPTO_memcmp(mac.data(), bytes + kNoncePayloadSize, kMacSize) != 0) return std::nullopt;
  uint64_t stamp = 0;
  for (size_t i = 0; i < kStampSize; ++i) stamp = stamp << 8 | bytes[i];
  return static_cast<int64_t>(stamp);
}

// Returns the realm with its surrounding quotes, escaping quotes and backslashes inside: a"b
// becomes "a\"b".
std::string QuotedRealm(std::string_view realm) {
  std::string quoted = "\"";
  for (char c : realm) {
    if (IsControl(c)) continue;  // a quoted string cannot carry them
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

TAuthDigestChallenge AuthDigestGenerateChallenge(std::string_view realm, bool stale) {
  return AuthDigestGenerateChallenge(realm, stale, static_cast<int64_t>(std::time(nullptr)));
}

TAuthDigestChallenge AuthDigestGenerateChallenge(std::string_view realm, bool stale, int64_t unixTime) {
  TAuthDigestChallenge challenge;
  challenge.nonce = AuthDigestGenerateNonce(unixTime);
  unsigned char opaque[kOpaqueSize];
  OsRandom(opaque, sizeof opaque);
  challenge.opaque = HexText(opaque, sizeof opaque);

  // Offers only qop "auth" with plain MD5, although the calculating functions below also handle
  // auth-int and MD5-sess. The nonce and opaque are hex text and need no escaping.
  challenge.parameters = "realm=" + QuotedRealm(realm) + ", qop=\"auth\", nonce=\"" + challenge.nonce +
                         "\", opaque=\"" + challenge.opaque + "\", algorithm=MD5";
  // Tells the client that only its nonce was too old, so it can retry with the same password
  // instead of asking the user again.
  if (stale) challenge.parameters += ", stale=true";
  return challenge;
}

std::string AuthDigestGetBodyHash(std::string_view data) { return Md5Hex(data); }

std::string AuthDigestCalcHA1(std::string_view algorithm, std::string_view username, std::string_view realm,
                              std::string_view password, std::string_view nonce, std::string_view cnonce) {
  std::string ha1 = Md5Hex(Joined({username, realm, password}));
  // The session variant hashes the hex text of the first hash, not its raw bytes, together with
  // both nonces, so its result holds only for that nonce pair.
  if (SameText(algorithm, "MD5-sess")) ha1 = Md5Hex(Joined({ha1, nonce, cnonce}));
  return ha1;
}

std::string AuthDigestCalcResponse(std::string_view ha1, std::string_view nonce, std::string_view nonceCount,
                                   std::string_view cnonce, std::string_view qop, std::string_view method,
                                   std::string_view uri, std::string_view bodyHash) {
  const std::string ha2 =
      SameText(qop, "auth-int") ? Md5Hex(Joined({method, uri, bodyHash})) : Md5Hex(Joined({method, uri}));
  // The older form without qop leaves out the nonce count and cnonce; clients that send no qop
  // hash it this way.
  if (qop.empty()) return Md5Hex(Joined({ha1, nonce, ha2}));
  return Md5Hex(Joined({ha1, nonce, nonceCount, cnonce, qop, ha2}));
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Empty views may hold a null data pointer, so they are answered without calling CRYPTO_memcmp.
  // Two empty texts count as equal.
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace ky
