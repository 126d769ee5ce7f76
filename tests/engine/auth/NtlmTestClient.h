// A small NTLM client for the acceptor's tests: builds Type 1 and Type 3
// messages, with responses computed from the published test vectors'
// inputs, and lets a test break any field.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/auth/NtlmAcceptor.h"
#include "platform/Base64.h"

namespace ky::ntlm_test {

// The test vectors' inputs: user "User", domain "Domain", password
// "Password", server challenge 0123456789abcdef, client challenge aa..aa.
inline constexpr NtlmChallenge kServerChallenge{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
inline constexpr NtlmChallenge kClientChallenge{0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa};

inline std::string Raw(const uint8_t* data, size_t size) { return std::string(reinterpret_cast<const char*>(data), size); }

inline void Put16(std::string& out, size_t at, uint32_t value) {
  out[at] = static_cast<char>(value & 0xff);
  out[at + 1] = static_cast<char>((value >> 8) & 0xff);
}
inline void Put32(std::string& out, size_t at, uint32_t value) {
  Put16(out, at, value & 0xffff);
  Put16(out, at + 2, value >> 16);
}

inline std::string Negotiate(uint32_t flags) {
  std::string out(std::string_view("NTLMSSP\0", 8));
  out.append(8, '\0');
  Put32(out, 8, 1);
  Put32(out, 12, flags);
  out.append(16, '\0');  // domain and workstation fields, empty
  return out;
}

struct Authenticate {
  uint32_t flags = kNtlmUnicode | kNtlmNtlm | kNtlmExtendedSessionSecurity;
  std::string lm, nt, domain, user, workstation, sessionKey;
};

// The Type 3 bytes: the 64-byte head then the fields in order.
inline std::string Encode(const Authenticate& message) {
  std::string out(std::string_view("NTLMSSP\0", 8));
  out.append(56, '\0');
  Put32(out, 8, 3);
  const std::string* fields[] = {&message.lm,   &message.nt,          &message.domain,
                                 &message.user, &message.workstation, &message.sessionKey};
  size_t at = 12;
  for (const std::string* field : fields) {
    Put16(out, at, static_cast<uint32_t>(field->size()));
    Put16(out, at + 2, static_cast<uint32_t>(field->size()));
    Put32(out, at + 4, static_cast<uint32_t>(out.size()));
    out += *field;
    at += 8;
  }
  Put32(out, 60, message.flags);
  return out;
}

// The target info of the server's challenge (its Type 2, Base64).
inline std::string TargetInfoOf(const std::string& challengeBase64) {
  const auto bytes = Base64Decode(challengeBase64);
  const auto parsed = bytes ? ParseNtlmMessage(*bytes) : std::nullopt;
  return parsed ? parsed->targetInfo : std::string();
}

// An NTLMv2 response to `serverChallenge` for the user, domain and hash.
inline std::string V2Response(const NtHash& hash, std::string_view user, std::string_view domain,
                              const NtlmChallenge& serverChallenge, const std::string& targetInfo) {
  std::string blob = {1, 1, 0, 0, 0, 0, 0, 0};
  blob.append(8, '\0');  // time
  blob += Raw(kClientChallenge.data(), kClientChallenge.size());
  blob.append(4, '\0');
  blob += targetInfo;
  blob.append(4, '\0');
  const NtHash key = NtlmV2Key(hash, Utf16LittleEndian(user), Utf16LittleEndian(domain));
  const auto proof = NtlmV2Proof(key, serverChallenge, blob);
  return Raw(proof.data(), proof.size()) + blob;
}

inline Authenticate V2Message(const NtHash& hash, std::string_view user, std::string_view domain,
                              const NtlmChallenge& serverChallenge, const std::string& targetInfo) {
  Authenticate message;
  message.user = Utf16LittleEndian(user);
  message.domain = Utf16LittleEndian(domain);
  message.workstation = Utf16LittleEndian("COMPUTER");
  message.nt = V2Response(hash, user, domain, serverChallenge, targetInfo);
  message.lm = std::string(24, '\0');
  return message;
}

inline Authenticate SessionMessage(const NtHash& hash, std::string_view user, const NtlmChallenge& serverChallenge) {
  Authenticate message;
  message.user = Utf16LittleEndian(user);
  message.domain = Utf16LittleEndian("Domain");
  message.lm = Raw(kClientChallenge.data(), kClientChallenge.size()) + std::string(16, '\0');
  const auto response = Ntlm2SessionResponse(hash, serverChallenge, kClientChallenge);
  message.nt = Raw(response.data(), response.size());
  return message;
}

}  // namespace ky::ntlm_test
