/*
 * Runs the server half of an NTLM handshake: it decodes client tokens, answers a negotiate message
 * with a challenge and checks the authenticate message against a stored NT hash. ProcessMessage
 * decodes a token, clears the previous state and then hands the message to Answer or Check, so a
 * challenge is spent by the next message, whatever it is. Answer leaves the challenge and the
 * offered flags in members, and Check needs both to recompute the client's response. The wire
 * format is little-endian, with descriptors at fixed positions that point into a trailing payload.
 */
#include "engine/auth/NtlmAcceptor.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>
#include <stdexcept>

#include "platform/Base64.h"

namespace ky {

namespace {

// The explicit length keeps the NUL as the eighth signature byte; built from the literal alone,
// the view would stop at seven.
constexpr std::string_view kSignature{"NTLMSSP\0", 8};
constexpr size_t kNegotiateMinimum = 16;     // signature, type, flags
constexpr size_t kChallengeHeaderSize = 48;  // up to the target info fields; no version
constexpr size_t kAuthenticateMinimum = 64;  // up to the flags
constexpr size_t kV2BlobMinimum = 28;        // versions, reserved, time, client challenge, reserved

// Little-endian and without a bounds check: the caller must already know that at + 3 lies inside.
// The uint8_t casts keep a byte such as 0x80 from being sign-extended over the higher bytes.
uint32_t Read32(std::string_view bytes, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

uint16_t Read16(std::string_view bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}

void Put16(std::string& out, size_t at, uint32_t value) {
  out[at] = static_cast<char>(value & 0xff);
  out[at + 1] = static_cast<char>((value >> 8) & 0xff);
}

void Put32(std::string& out, size_t at, uint32_t value) {
  Put16(out, at, value & 0xffff);
  Put16(out, at + 2, value >> 16);
}

// A security buffer (length, allocated length, offset) at `at`: the bytes
// it names, or nothing when they lie outside the message.
std::optional<std::string> Field(std::string_view bytes, size_t at) {
  const size_t length = Read16(bytes, at);
  const size_t offset = Read32(bytes, at + 4);
  if (length == 0) return std::string();
  // Testing the offset first keeps the subtraction from wrapping. In a 64-byte message, offset 60
  // with length 8 is refused because only 4 bytes remain.
  if (offset > bytes.size() || length > bytes.size() - offset) return std::nullopt;
  return std::string(bytes.substr(offset, length));
}

void AppendAvPair(std::string& out, uint16_t id, std::string_view value) {
  const size_t at = out.size();
  out.append(4, '\0');
  Put16(out, at, id);
  Put16(out, at + 2, static_cast<uint32_t>(value.size()));
  out.append(value);
}

NtlmChallenge RandomChallenge() {
  NtlmChallenge challenge{};
  if (RAND_bytes(challenge.data(), static_cast<int>(challenge.size())) != 1)
    throw std::runtime_error("RAND_bytes failed");
  return challenge;
}

// Compares given.size() bytes in a time that does not depend on where they differ. `expected` must
// hold at least that many, so callers settle the size of `given` first.
bool BytesEqual(const uint8_t* expected, std::string_view given) {
  return CRYPTO_memcmp(expected, given.data(), given.size()) == 0;
}

}  // namespace

std::optional<NtlmMessage> ParseNtlmMessage(std::string_view bytes) {
  if (bytes.size() < kNegotiateMinimum || bytes.substr(0, kSignature.size()) != kSignature) return std::nullopt;
  NtlmMessage message;
  message.type = Read32(bytes, 8);
  switch (message.type) {
    case 1:
      message.flags = Read32(bytes, 12);
      return message;
    case 2: {
      if (bytes.size() < kChallengeHeaderSize) return std::nullopt;
      message.flags = Read32(bytes, 20);
      std::memcpy(message.serverChallenge.data(), bytes.data() + 24, message.serverChallenge.size());
      auto targetInfo = Field(bytes, 40);
      if (!targetInfo || !Field(bytes, 12)) return std::nullopt;
      message.targetInfo = std::move(*targetInfo);
      return message;
    }
    case 3: {
      if (bytes.size() < kAuthenticateMinimum) return std::nullopt;
      std::string* fields[] = {&message.lmResponse, &message.ntResponse, &message.domain, &message.user,
                               &message.workstation};
      // Five 8-byte descriptors follow the type, at 12, 20, 28, 36 and 44, in the order of the
      // array.
      size_t at = 12;
      for (std::string* field : fields) {
        auto value = Field(bytes, at);
        if (!value) return std::nullopt;
        *field = std::move(*value);
        at += 8;
      }
      if (!Field(bytes, 52)) return std::nullopt;  // the session key is not used, but must lie inside
      message.flags = Read32(bytes, 60);
      return message;
    }
    default:
      return std::nullopt;
  }
}

std::string BuildNtlmChallenge(uint32_t negotiateFlags, const NtlmChallenge& serverChallenge,
                               std::string_view targetName, uint32_t& flags) {
  flags = kNtlmRequestTarget | kNtlmNtlm | kNtlmAlwaysSign | kNtlmTargetTypeServer | kNtlmTargetInfo;
  flags |= (negotiateFlags & kNtlmUnicode) ? kNtlmUnicode : kNtlmOem;
  flags |= negotiateFlags & (kNtlmExtendedSessionSecurity | kNtlm128 | kNtlm56 | kNtlmKeyExchange);
  const std::string name = (flags & kNtlmUnicode) ? Utf16LittleEndian(targetName) : std::string(targetName);
  // The target info is UTF-16 whatever character set was chosen, while the name follows the
  // choice.
  const std::string wideName = Utf16LittleEndian(targetName);
  std::string targetInfo;
  AppendAvPair(targetInfo, 2, wideName);  // NetBIOS domain name
  AppendAvPair(targetInfo, 1, wideName);  // NetBIOS computer name
  AppendAvPair(targetInfo, 0, {});        // end of the list

  std::string out(kChallengeHeaderSize, '\0');
  out.replace(0, kSignature.size(), kSignature);
  Put32(out, 8, 2);
  Put16(out, 12, static_cast<uint32_t>(name.size()));
  Put16(out, 14, static_cast<uint32_t>(name.size()));
  Put32(out, 16, kChallengeHeaderSize);
  Put32(out, 20, flags);
  std::memcpy(out.data() + 24, serverChallenge.data(), serverChallenge.size());
  // The payload is the name, then the target info. For "KY" in Unicode the name takes bytes 48 to
  // 51, and the info, 8 + 8 + 4 = 20 bytes, starts at 52, for 72 bytes in all.
  const size_t infoOffset = kChallengeHeaderSize + name.size();
  Put16(out, 40, static_cast<uint32_t>(targetInfo.size()));
  Put16(out, 42, static_cast<uint32_t>(targetInfo.size()));
  Put32(out, 44, static_cast<uint32_t>(infoOffset));
  out += name;
  out += targetInfo;
  return out;
}

NtlmAcceptor::NtlmAcceptor(AccountLookup accounts, std::string targetName, ChallengeSource challenges)
    : accounts_(std::move(accounts)), targetName_(std::move(targetName)), challenges_(std::move(challenges)) {
  if (!challenges_) challenges_ = RandomChallenge;
}

// Leaves challengeFlags_ alone: ProcessMessage calls this before Check, which still reads the
// flags of the last challenge.
void NtlmAcceptor::Reset() {
  state_ = State::Idle;
  challengeMessage_.clear();
  user_.clear();
  serverChallenge_ = {};
}

bool NtlmAcceptor::ProcessMessage(std::string_view base64Token) {
  const std::optional<std::string> bytes = Base64Decode(base64Token);
  const std::optional<NtlmMessage> message = bytes ? ParseNtlmMessage(*bytes) : std::nullopt;
  // Both values are copied out because Reset wipes them. Resetting before the check also means
  // that an exception from the account lookup leaves the acceptor Idle, with no login kept.
  const bool challenged = state_ == State::Challenged;
  const NtlmChallenge serverChallenge = serverChallenge_;
  Reset();
  // A Type 1 is taken in any state, so it also drops an accepted login and starts over.
  if (message && message->type == 1) return Answer(*message);
  // A Type 3 answers the challenge of this connection, once.
  if (message && message->type == 3 && challenged && Check(*message, serverChallenge)) {
    state_ = State::Accepted;
    return true;
  }
  state_ = State::Failed;
  return false;
}

// Returns false because a challenge is not yet a login; the caller tells it from a refusal by the
// Challenged state.
bool NtlmAcceptor::Answer(const NtlmMessage& negotiate) {
  serverChallenge_ = challenges_();
  challengeMessage_ = Base64Encode(BuildNtlmChallenge(negotiate.flags, serverChallenge_, targetName_, challengeFlags_));
  state_ = State::Challenged;
  return false;
}

bool NtlmAcceptor::Check(const NtlmMessage& authenticate, const NtlmChallenge& serverChallenge) {
  if (authenticate.flags & kNtlmAnonymous) return false;
  const bool unicode = (authenticate.flags & kNtlmUnicode) && (challengeFlags_ & kNtlmUnicode);
  if (unicode && (authenticate.user.size() % 2 != 0 || authenticate.domain.size() % 2 != 0)) return false;
  const std::string user = unicode ? Utf8FromUtf16LittleEndian(authenticate.user) : authenticate.user;
  if (user.empty()) return false;
  const std::optional<NtHash> hash = accounts_(user);
  if (!hash) return false;

  const std::string_view nt = authenticate.ntResponse;
  bool passed = false;
  // The length tells the two kinds apart: a session response is exactly 24 bytes, a v2 response at
  // least 16 + 28 = 44.
  if (nt.size() == 24) {
    // NTLM2 session security: the LM field carries the client challenge,
    // zero-padded. Without it this is a plain NTLMv1 response: refused.
    const std::string_view lm = authenticate.lmResponse;
    if ((challengeFlags_ & kNtlmExtendedSessionSecurity) && (authenticate.flags & kNtlmExtendedSessionSecurity) &&
        lm.size() == 24 && lm.substr(8) == std::string(16, '\0')) {
      NtlmChallenge clientChallenge{};
      std::memcpy(clientChallenge.data(), lm.data(), clientChallenge.size());
      passed = BytesEqual(Ntlm2SessionResponse(*hash, serverChallenge, clientChallenge).data(), nt);
    }
  } else if (nt.size() >= 16 + kV2BlobMinimum && nt[16] == 1 && nt[17] == 1) {
    // The client's own UTF-16 bytes go into the key unchanged, since a round trip through UTF-8
    // would replace unpaired surrogates and alter the proof.
    const std::string userUtf16 = unicode ? authenticate.user : Utf16LittleEndian(authenticate.user);
    const std::string domainUtf16 = unicode ? authenticate.domain : Utf16LittleEndian(authenticate.domain);
    const NtHash key = NtlmV2Key(*hash, userUtf16, domainUtf16);
    passed = BytesEqual(NtlmV2Proof(key, serverChallenge, nt.substr(16)).data(), nt.substr(0, 16));
  }
  if (passed) user_ = user;
  return passed;
}

}  // namespace ky
