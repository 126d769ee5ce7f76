// The target of a request line: absolute URIs and CONNECT authorities,
// split the same way for both proxies.
#include "engine/pipeline/RequestTarget.h"

#include <algorithm>
#include <charconv>

#include "common/Kystring.h"
#include "platform/HttpFraming.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

}  // namespace

bool SplitAuthority(std::string_view authority, std::string_view defaultPort, std::string& host, std::string& port) {
  std::string_view hostPart, portPart;
  if (!IsHostAndPort(authority) || !SplitHostAndPort(authority, hostPart, portPart)) return false;
  if (!hostPart.empty() && hostPart.back() == '.') hostPart.remove_suffix(1);
  if (hostPart.empty()) return false;
  host.assign(hostPart);  // into the caller's string: its memory is kept
  LowerCaseInPlace(host);
  if (portPart.empty()) {
    port.assign(defaultPort);
    return true;
  }
  // A port is a number: "08000" and "8000" are one port, written one way
  // for every reader (filters, the connection, the cache key, Host).
  uint32_t number = 0;
  for (char c : portPart) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<uint32_t>(c - '0');
    if (number > 65535) return false;
  }
  if (number < 1) return false;
  char digits[5];
  const auto written = std::to_chars(digits, digits + sizeof digits, number);
  port.assign(digits, static_cast<size_t>(written.ptr - digits));
  return true;
}

bool ParseAbsoluteTarget(std::string_view target, bool connect, RequestTarget& out) {
  // Field by field: the strings keep their memory from the last request.
  out.Scheme.assign("http");
  out.Host.clear();
  out.Port.assign("80");
  out.Path.assign("/");
  std::string_view rest;
  std::string_view defaultPort = "80";
  if (connect) {
    rest = target;
    defaultPort = "443";
  } else if (StartsWithNoCase(target, "http://")) {
    rest = target.substr(7);
  } else if (StartsWithNoCase(target, "https://")) {
    rest = target.substr(8);
    out.Scheme = "https";
    defaultPort = "443";
  } else {
    return false;
  }
  const size_t slash = connect ? std::string_view::npos : rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) out.Path.assign(rest.substr(slash));
  // User information never goes further.
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority = authority.substr(at + 1);
  if (!SplitAuthority(authority, defaultPort, out.Host, out.Port)) {
    out.Host.clear();
    out.Port.assign(defaultPort);
  }
  return true;
}

}  // namespace ky
