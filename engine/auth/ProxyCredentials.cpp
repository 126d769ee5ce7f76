/*
 * Turns a Basic login header value into a user name and password, giving nothing when a step
 * fails.
 */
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
  // "ann@corp:p@ss:1" gives user "ann" and password "p@ss:1"; without "@", find returns npos and
  // the name stays whole.
  credentials.User = credentials.User.substr(0, credentials.User.find('@'));
  credentials.Password = decoded->substr(colon + 1);
  return credentials;
}

}  // namespace ky
