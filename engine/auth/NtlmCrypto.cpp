/*
 * Computes the hashes and responses that an NTLM check compares, and converts between UTF-8 and
 * UTF-16LE on the way. A password becomes an NT hash through Utf16LittleEndian and Md4; from there
 * one path runs through NtlmV2Key and NtlmV2Proof with HMAC-MD5, the other through
 * Ntlm2SessionResponse and NtlmDesl with MD5 and DES. The functions keep no state between calls. A
 * failing OpenSSL call throws, so a caller cannot mistake an unfinished digest for a result.
 */
#include "engine/auth/NtlmCrypto.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include "platform/SysUtils.h"

namespace ky {

namespace {

uint32_t RotateLeft(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

// One 64-byte block of RFC 1320.
void Md4Block(uint32_t state[4], const uint8_t* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i)
    x[i] = uint32_t{block[4 * i]} | uint32_t{block[4 * i + 1]} << 8 | uint32_t{block[4 * i + 2]} << 16 |
           uint32_t{block[4 * i + 3]} << 24;
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  auto f = [](uint32_t x1, uint32_t y, uint32_t z) { return (x1 & y) | (~x1 & z); };
  auto g = [](uint32_t x1, uint32_t y, uint32_t z) { return (x1 & y) | (x1 & z) | (y & z); };
  auto h = [](uint32_t x1, uint32_t y, uint32_t z) { return x1 ^ y ^ z; };
  static constexpr int kRound1Shifts[4] = {3, 7, 11, 19};
  static constexpr int kRound2Shifts[4] = {3, 5, 9, 13};
  static constexpr int kRound3Shifts[4] = {3, 9, 11, 15};
  static constexpr int kRound3Order[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  uint32_t* registers[4] = {&a, &d, &c, &b};  // the rotation of the targets: a, d, c, b
  for (int i = 0; i < 16; ++i) {
    // The references follow the rotation: at i = 0 the step updates a with f(b, c, d), at i = 1 it
    // updates d with f(a, b, c), which already uses the new a.
    uint32_t& t = *registers[i % 4];
    uint32_t& u = *registers[(i + 1) % 4];
    uint32_t& v = *registers[(i + 2) % 4];
    uint32_t& w = *registers[(i + 3) % 4];
    t = RotateLeft(t + f(w, v, u) + x[i], kRound1Shifts[i % 4]);
  }
  for (int i = 0; i < 16; ++i) {
    uint32_t& t = *registers[i % 4];
    uint32_t& u = *registers[(i + 1) % 4];
    uint32_t& v = *registers[(i + 2) % 4];
    uint32_t& w = *registers[(i + 3) % 4];
    // Walks the message words as a 4 by 4 table, column by column: 0, 4, 8, 12, then 1, 5 and so
    // on.
    const int k = (i % 4) * 4 + i / 4;
    t = RotateLeft(t + g(w, v, u) + x[k] + 0x5a827999u, kRound2Shifts[i % 4]);
  }
  for (int i = 0; i < 16; ++i) {
    uint32_t& t = *registers[i % 4];
    uint32_t& u = *registers[(i + 1) % 4];
    uint32_t& v = *registers[(i + 2) % 4];
    uint32_t& w = *registers[(i + 3) % 4];
    t = RotateLeft(t + h(w, v, u) + x[kRound3Order[i]] + 0x6ed9eba1u, kRound3Shifts[i % 4]);
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void DesEncrypt(const uint8_t key7[7], const uint8_t data[8], uint8_t out[8]) {
  // The 56 key bits spread over eight bytes, parity bits left clear (DES
  // ignores them).
  uint8_t key[8];
  // Each output byte takes the next seven key bits in its upper bits. The low bit is the parity
  // position, so key[0] can copy key7[0] whole; its lowest bit comes again as the top bit of
  // key[1].
  key[0] = key7[0];
  key[1] = static_cast<uint8_t>(key7[0] << 7 | key7[1] >> 1);
  key[2] = static_cast<uint8_t>(key7[1] << 6 | key7[2] >> 2);
  key[3] = static_cast<uint8_t>(key7[2] << 5 | key7[3] >> 3);
  key[4] = static_cast<uint8_t>(key7[3] << 4 | key7[4] >> 4);
  key[5] = static_cast<uint8_t>(key7[4] << 3 | key7[5] >> 5);
  key[6] = static_cast<uint8_t>(key7[5] << 2 | key7[6] >> 6);
  key[7] = static_cast<uint8_t>(key7[6] << 1);
  uint8_t tripleKey[24];
  // Triple DES encrypts, decrypts and encrypts; with equal keys the first two steps cancel out and
  // a single DES remains.
  for (int i = 0; i < 3; ++i) std::memcpy(tripleKey + 8 * i, key, 8);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int written = 0;
  // With padding off and exactly one block of input, EncryptUpdate already delivers all 8 bytes,
  // so no final call follows.
  if (!context || EVP_EncryptInit_ex(context.get(), EVP_des_ede3_ecb(), nullptr, tripleKey, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1 ||
      EVP_EncryptUpdate(context.get(), out, &written, data, 8) != 1 || written != 8)
    throw std::runtime_error("DES failed");
}

void AppendUtf16(std::string& out, uint32_t unit) {
  out += static_cast<char>(unit & 0xff);
  out += static_cast<char>(unit >> 8);
}

// The code must not exceed 0x10ffff, which both the pair arithmetic and the single units of the
// caller ensure. U+20AC takes the three-byte branch and comes out as E2 82 AC.
void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xc0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xe0 | code >> 12);
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | code >> 18);
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  }
}

// Code points of well-formed UTF-8, or nothing.
std::optional<std::vector<uint32_t>> DecodeUtf8(std::string_view text) {
  std::vector<uint32_t> codes;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<uint8_t>(text[i]);
    int extra = 0;
    uint32_t code = 0;
    if (lead < 0x80) {
      code = lead;
    } else if ((lead & 0xe0) == 0xc0) {
      extra = 1;
      code = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
      extra = 2;
      code = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
      extra = 3;
      code = lead & 0x07;
    } else {
      return std::nullopt;
    }
    // Refuses a sequence cut short by the end of the text: for the two bytes E2 82, extra is 2 and
    // 0 + 2 reaches the size.
    if (i + extra >= text.size()) return std::nullopt;
    for (int k = 1; k <= extra; ++k) {
      const auto next = static_cast<uint8_t>(text[i + k]);
      if ((next & 0xc0) != 0x80) return std::nullopt;
      code = code << 6 | (next & 0x3f);
    }
    static constexpr uint32_t kSmallest[4] = {0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, such as C0 80, which decodes to 0 although two bytes must give at
    // least 0x80, as well as surrogates and values past the Unicode range.
    if (code < kSmallest[extra] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return std::nullopt;
    codes.push_back(code);
    i += 1 + extra;
  }
  return codes;
}

}  // namespace

std::array<uint8_t, 16> Md4(std::string_view data) {
  uint32_t state[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  size_t whole = data.size() / 64 * 64;
  for (size_t i = 0; i < whole; i += 64) Md4Block(state, bytes + i);
  uint8_t tail[128] = {};
  const size_t rest = data.size() - whole;
  // An empty view may hold a null pointer, which memcpy must not get even for zero bytes.
  if (rest > 0) std::memcpy(tail, bytes + whole, rest);
  tail[rest] = 0x80;
  // The 0x80 marker and the 8-byte length must fit behind the rest: 55 + 1 + 8 = 64 fills one
  // block, while a rest of 56 needs a second.
  const size_t tailSize = rest < 56 ? 64 : 128;
  const uint64_t bits = static_cast<uint64_t>(data.size()) * 8;
  for (int i = 0; i < 8; ++i) tail[tailSize - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
  for (size_t i = 0; i < tailSize; i += 64) Md4Block(state, tail + i);
  std::array<uint8_t, 16> digest{};
  for (int i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(state[i / 4] >> (8 * (i % 4)));
  return digest;
}

std::array<uint8_t, 16> HmacMd5(const uint8_t* key, size_t keySize, std::string_view data) {
  std::array<uint8_t, 16> mac{};
  size_t size = 0;
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "MD5", nullptr, key, keySize, reinterpret_cast<const uint8_t*>(data.data()),
                 data.size(), mac.data(), mac.size(), &size) ||
      size != mac.size())
    throw std::runtime_error("HMAC-MD5 failed");
  return mac;
}

std::string Utf16LittleEndian(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() * 2);
  if (const auto codes = DecodeUtf8(utf8)) {
    for (uint32_t code : *codes) {
      if (code < 0x10000) {
        AppendUtf16(out, code);
      } else {
        // U+1F600 becomes 0xf600 here, then the pair D83D DE00.
        code -= 0x10000;
        AppendUtf16(out, 0xd800 | code >> 10);
        AppendUtf16(out, 0xdc00 | (code & 0x3ff));
      }
    }
  } else {
    // One malformed sequence sends the whole text down this path. A lone 0xE9 becomes E9 00; the
    // cast keeps it from being sign-extended.
    for (char c : utf8) AppendUtf16(out, static_cast<uint8_t>(c));
  }
  return out;
}

std::string Utf8FromUtf16LittleEndian(std::string_view utf16) {
  std::string out;
  // An odd last byte is dropped; NtlmAcceptor::Check refuses such names before converting them.
  const size_t units = utf16.size() / 2;
  auto unitAt = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<uint8_t>(utf16[2 * i]) | static_cast<uint8_t>(utf16[2 * i + 1]) << 8);
  };
  for (size_t i = 0; i < units; ++i) {
    uint32_t code = unitAt(i);
    if (code >= 0xd800 && code <= 0xdbff && i + 1 < units && unitAt(i + 1) >= 0xdc00 && unitAt(i + 1) <= 0xdfff) {
      // The low surrogate is used up as well, hence the extra step of i. D83D DE00 gives 0x10000 +
      // 0xf400 + 0x200 = 0x1f600.
      code = 0x10000 + ((code - 0xd800) << 10) + (unitAt(i + 1) - 0xdc00);
      ++i;
    } else if (code >= 0xd800 && code <= 0xdfff) {
      code = 0xfffd;
    }
    AppendUtf8(out, code);
  }
  return out;
}

NtHash NtPasswordHash(std::string_view password) { return Md4(Utf16LittleEndian(password)); }

NtHash NtlmV2Key(const NtHash& ntHash, std::string_view userUtf16, std::string_view domainUtf16) {
  std::string text(userUtf16);
  // Looks at whole units, so a letter counts only when its high byte is 0, and U+6161 stays as it
  // is. The domain is appended afterwards and so keeps its case.
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    if (text[i + 1] == 0 && text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
  text.append(domainUtf16);
  return HmacMd5(ntHash.data(), ntHash.size(), text);
}

std::array<uint8_t, 16> NtlmV2Proof(const NtHash& v2Key, const NtlmChallenge& serverChallenge,
                                    std::string_view clientBlob) {
  std::string text(reinterpret_cast<const char*>(serverChallenge.data()), serverChallenge.size());
  text.append(clientBlob);
  return HmacMd5(v2Key.data(), v2Key.size(), text);
}

std::array<uint8_t, 24> NtlmDesl(const NtHash& ntHash, const NtlmChallenge& data) {
  // Sixteen hash bytes leave the third key with only two of them, at 14 and 15, followed by five
  // zeros.
  uint8_t key[21] = {};
  std::memcpy(key, ntHash.data(), ntHash.size());
  std::array<uint8_t, 24> out{};
  for (int i = 0; i < 3; ++i) DesEncrypt(key + 7 * i, data.data(), out.data() + 8 * i);
  return out;
}

std::array<uint8_t, 24> Ntlm2SessionResponse(const NtHash& ntHash, const NtlmChallenge& serverChallenge,
                                             const NtlmChallenge& clientChallenge) {
  uint8_t both[16];
  std::memcpy(both, serverChallenge.data(), 8);
  std::memcpy(both + 8, clientChallenge.data(), 8);
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!EVP_Digest(both, sizeof both, digest, &size, EVP_md5(), nullptr)) throw std::runtime_error("MD5 failed");
  NtlmChallenge sessionHash{};
  // MD5 gives 16 bytes, but a DES block takes 8, so the second half of the digest is left out.
  std::memcpy(sessionHash.data(), digest, sessionHash.size());
  return NtlmDesl(ntHash, sessionHash);
}

std::optional<NtHash> NtHashFromHex(std::string_view text) {
  NtHash hash{};
  if (!HexBytes(text, hash.data(), hash.size())) return std::nullopt;
  return hash;
}

}  // namespace ky
