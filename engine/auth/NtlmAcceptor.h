// The server side of NTLM authentication (NTLMSSP) for one client
// connection: a Type 1 (negotiate) message gets a Type 2 challenge with a
// fresh random server challenge; the Type 3 (authenticate) message that
// follows is checked against the host's accounts.
//
// Only NTLMv2 and NTLM2 session responses pass. LM and plain NTLMv1
// responses, anonymous logins and empty user names fail. Every challenge
// answers one Type 3 only, and each connection draws its own, so a Type 3
// replayed on the same or another connection fails.
//
// Not thread-safe: one acceptor belongs to one connection, on its thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/auth/NtlmCrypto.h"

namespace ky {

// NegotiateFlags bits we read or send.
enum NtlmFlag : uint32_t {
  kNtlmUnicode = 0x00000001,
  kNtlmOem = 0x00000002,
  kNtlmRequestTarget = 0x00000004,
  kNtlmNtlm = 0x00000200,
  kNtlmAnonymous = 0x00000800,
  kNtlmAlwaysSign = 0x00008000,
  kNtlmTargetTypeServer = 0x00020000,
  kNtlmExtendedSessionSecurity = 0x00080000,
  kNtlmTargetInfo = 0x00800000,
  kNtlm128 = 0x20000000,
  kNtlmKeyExchange = 0x40000000,
  kNtlm56 = 0x80000000,
};

// A decoded NTLMSSP message: its type (1, 2 or 3), flags and, for Type 3,
// the fields the check needs, as raw bytes. Nothing for a message whose
// signature, type, lengths or offsets do not hold.
struct NtlmMessage {
  uint32_t type = 0;
  uint32_t flags = 0;
  std::string lmResponse, ntResponse, domain, user, workstation;  // Type 3
  NtlmChallenge serverChallenge{};                                // Type 2
  std::string targetInfo;                                         // Type 2
};
std::optional<NtlmMessage> ParseNtlmMessage(std::string_view bytes);

class NtlmAcceptor {
 public:
  // Idle: no handshake yet; Challenged: a Type 2 went out and waits for its
  // Type 3; Accepted: the connection is authenticated as User(); Failed:
  // the last message was refused.
  enum class State { Idle, Challenged, Accepted, Failed };
  using AccountLookup = std::function<std::optional<NtHash>(std::string_view user)>;
  using ChallengeSource = std::function<NtlmChallenge()>;

  // `targetName` names the server in the challenge. Challenges are drawn
  // from the OS unless a source is given (tests).
  explicit NtlmAcceptor(AccountLookup accounts, std::string targetName = "KY", ChallengeSource challenges = {});

  // One token of an Authorization or Proxy-Authorization "NTLM" value (the
  // Base64 text). True when the connection is authenticated by it.
  bool ProcessMessage(std::string_view base64Token);

  State GetState() const { return state_; }
  bool Accepted() const { return state_ == State::Accepted; }
  // The Base64 Type 2 message while Challenged, else empty.
  const std::string& ChallengeMessage() const { return challengeMessage_; }
  // The authenticated user (UTF-8) while Accepted.
  const std::string& User() const { return user_; }
  // Back to Idle: a released connection forgets its login.
  void Reset();

 private:
  bool Answer(const NtlmMessage& negotiate);
  bool Check(const NtlmMessage& authenticate, const NtlmChallenge& serverChallenge);

  AccountLookup accounts_;
  std::string targetName_;
  ChallengeSource challenges_;
  State state_ = State::Idle;
  NtlmChallenge serverChallenge_{};
  uint32_t challengeFlags_ = 0;
  std::string challengeMessage_;
  std::string user_;
};

// The Type 2 message for a Type 1's flags, with the given server challenge
// and target name (raw bytes, not Base64). `flags` receives what it offers.
std::string BuildNtlmChallenge(uint32_t negotiateFlags, const NtlmChallenge& serverChallenge,
                               std::string_view targetName, uint32_t& flags);

}  // namespace ky
