// The target of a request line as both proxies read it.
#pragma once

#include <string>
#include <string_view>

namespace ky {

// The target of a request line: an absolute URI ("http://" or "https://",
// scheme in any case) or a CONNECT authority. User information is dropped,
// the host lower-cased and a trailing dot removed; IPv6 hosts lose their
// brackets; the port is its decimal number ("08000" is "8000"). False for
// origin-form targets (a path).
struct RequestTarget {
  std::string Scheme = "http";  // "http" or "https"
  std::string Host;
  std::string Port = "80";
  std::string Path = "/";
};
bool ParseAbsoluteTarget(std::string_view target, bool connect, RequestTarget& out);
// "host[:port]" (IPv6 in brackets) with its default port, the port as its
// decimal number; false when the text is no uri-host [":" port]
// (IsHostAndPort), the port is not a number of 1 to 65535 or the host is
// empty.
bool SplitAuthority(std::string_view authority, std::string_view defaultPort, std::string& host, std::string& port);
// The port a URI of `scheme` ("http" or "https") means when it names none.
constexpr std::string_view DefaultPortOf(std::string_view scheme) { return scheme == "https" ? "443" : "80"; }

}  // namespace ky
