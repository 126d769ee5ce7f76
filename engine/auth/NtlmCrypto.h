// The hashes and responses of NTLM authentication: the NT hash of a
// password, the NTLMv2 response and the NTLM2 session response a server
// recomputes to check a client, and the plain NTLMv1 response (computed
// only so that tests can show it is refused).
//
// MD4 is our own: OpenSSL 3 keeps it in the legacy provider, which a
// system need not load. Single DES is run as triple DES with one key
// thrice, which the default provider offers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/HexText.h"

namespace ky {

using NtHash = std::array<uint8_t, 16>;
using NtlmChallenge = std::array<uint8_t, 8>;
using Bytes = std::vector<uint8_t>;

std::array<uint8_t, 16> Md4(std::string_view data);
std::array<uint8_t, 16> HmacMd5(const uint8_t* key, size_t keySize, std::string_view data);

// UTF-8 as UTF-16LE code units; a byte sequence that is no UTF-8 is taken
// byte by byte (Latin-1), so every text has one encoding.
std::string Utf16LittleEndian(std::string_view utf8);
// UTF-16LE back to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf8FromUtf16LittleEndian(std::string_view utf16);

// NTOWFv1: MD4 of the password in UTF-16LE.
NtHash NtPasswordHash(std::string_view password);
// NTOWFv2: HMAC-MD5 under the NT hash of the upper-cased user name and the
// domain, both UTF-16LE. Upper-casing is ASCII's: a user name differing
// from the account's only outside ASCII must match the account's case.
NtHash NtlmV2Key(const NtHash& ntHash, std::string_view userUtf16, std::string_view domainUtf16);

// The 16-byte proof at the head of an NTLMv2 response: HMAC-MD5 under the
// v2 key of the server challenge followed by the client's blob.
std::array<uint8_t, 16> NtlmV2Proof(const NtHash& v2Key, const NtlmChallenge& serverChallenge,
                                    std::string_view clientBlob);

// DESL: the 8-byte data encrypted under the three 7-byte thirds of the
// (zero-padded to 21 bytes) hash, 24 bytes.
std::array<uint8_t, 24> NtlmDesl(const NtHash& ntHash, const NtlmChallenge& data);
// NTLM2 session response: DESL of MD5(server challenge, client challenge)'s
// first eight bytes.
std::array<uint8_t, 24> Ntlm2SessionResponse(const NtHash& ntHash, const NtlmChallenge& serverChallenge,
                                             const NtlmChallenge& clientChallenge);

std::optional<NtHash> NtHashFromHex(std::string_view text);

}  // namespace ky
