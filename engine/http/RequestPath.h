// The path of a request in the form a server acts on, so that what a site
// checks (its URL rules, their logins, filters and limits) is what its back
// end reads.
#pragma once

#include <string>
#include <string_view>

namespace ky {

enum class PathForm {
  AsSent,      // already in that form: left as the client wrote it
  Normalized,  // rewritten into that form
  Refused,     // no safe form: answered 400
};

// Brings an origin-form path (no query) to the form servers such as nginx
// read before they match a location: percent-escapes of unreserved
// characters decoded (RFC 3986 section 6.2.2.2), "." and ".." segments
// removed, also when percent-encoded (section 5.2.4), repeated slashes
// merged. Every other escape stays as written ("%20", "%3F"), so the result
// reads the same once more. Refused: a ".." above the root, a "\" or an
// encoded "/" or "\", which servers read as another path than ours. A path
// that does not start with "/" ("*") is left as it is. A path with no "%",
// no "\" and no "/" followed by "/" or "." costs one scan. The form goes
// into `normalized` only when it differs (Normalized).
PathForm NormalizeRequestPath(std::string_view path, std::string& normalized);

// The hex digits of every escape in `text` in upper case (RFC 3986 section
// 6.2.2.1), so that "%c3%a9" and "%C3%A9" key one resource.
void UpperCaseEscapes(std::string& text);

}  // namespace ky
