// NTLM messages through one connection's acceptor: each input line is one
// Authorization token, either as it stands (Base64 text) or, when it starts
// with "!", the rest Base64-encoded first so that raw message bytes reach
// the parser. Every account has the same hash, so well-formed Type 3
// messages reach the response checks.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/auth/NtlmAcceptor.h"
#include "platform/Base64.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  static const ky::NtHash hash = ky::NtPasswordHash("Password");
  ky::NtlmAcceptor acceptor([](std::string_view) { return std::optional<ky::NtHash>(hash); }, "KY",
                            [] { return ky::NtlmChallenge{1, 2, 3, 4, 5, 6, 7, 8}; });
  while (!input.empty()) {
    const size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    const std::string token = !line.empty() && line[0] == '!' ? ky::Base64Encode(line.substr(1)) : std::string(line);
    const bool accepted = acceptor.ProcessMessage(token);
    Check(accepted == acceptor.Accepted());
    Check(!accepted || !acceptor.User().empty());
    const bool challenged = acceptor.GetState() == ky::NtlmAcceptor::State::Challenged;
    Check(challenged == !acceptor.ChallengeMessage().empty());
    if (challenged) {
      const auto bytes = ky::Base64Decode(acceptor.ChallengeMessage());
      Check(bytes.has_value());
      const auto challenge = ky::ParseNtlmMessage(*bytes);
      Check(challenge.has_value() && challenge->type == 2);
    }
  }
  return 0;
}
