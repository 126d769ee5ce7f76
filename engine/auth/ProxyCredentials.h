// Credentials a client hands a proxy: the Basic scheme of an Authorization
// or Proxy-Authorization value. (A Host value with user information is
// refused with the head: it is no credential.)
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

}  // namespace ky
