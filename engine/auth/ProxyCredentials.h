// Credentials a client hands a proxy: the Basic scheme of an Authorization
// or Proxy-Authorization value, and user information in a Host value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ky {

struct ProxyCredentials {
  std::string User;
  std::string Password;
};

// A "Basic <base64>" value (scheme in any case): the decoded text split at
// its first ":", then "@domain" stripped from the user only, so a password
// may hold "@" and ":". Nothing when the value is no Basic value or its
// text holds no ":".
std::optional<ProxyCredentials> ParseBasicCredentials(std::string_view value);

// A Host value "user[:password]@host[:port]": the credentials, and `host`
// left with what follows the last "@". Nothing (and `host` unchanged) when
// the value holds no "@" after its first character.
std::optional<ProxyCredentials> TakeHostCredentials(std::string& host);

}  // namespace ky
