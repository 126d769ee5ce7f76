#include "engine/auth/ProxyCredentials.h"

#include "platform/Base64.h"
#include "platform/SysUtils.h"

namespace ky {

std::optional<ProxyCredentials> ParseBasicCredentials(std::string_view text) {
  const std::string trimmed = TrimLeft(text);
  const std::string_view value = trimmed;
  if (value.size() <= 6 || !SameText(value.substr(0, 5), "Basic") || value[5] != ' ') return std::nullopt;
  std::optional<std::string> decoded = Base64Decode(Trim(value.substr(6)));
  if (!decoded) return std::nullopt;
  const size_t colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  ProxyCredentials credentials;
  credentials.User = decoded->substr(0, colon);
  credentials.User = credentials.User.substr(0, credentials.User.find('@'));
  credentials.Password = decoded->substr(colon + 1);
  return credentials;
}

std::optional<ProxyCredentials> TakeHostCredentials(std::string& host) {
  // Almost no Host value has user information: one forward scan says so.
  if (host.find('@') == std::string::npos) return std::nullopt;
  const size_t at = host.rfind('@');
  if (at == std::string::npos || at == 0) return std::nullopt;
  const std::string userInfo = host.substr(0, at);
  ProxyCredentials credentials;
  const size_t colon = userInfo.find(':');
  credentials.User = userInfo.substr(0, colon);
  credentials.User = credentials.User.substr(0, credentials.User.find('@'));
  if (colon != std::string::npos) credentials.Password = userInfo.substr(colon + 1);
  host.erase(0, at + 1);
  return credentials;
}

}  // namespace ky
