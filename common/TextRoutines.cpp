/*
 * Cuts, tests and rewrites short texts by plain byte operations. The slash helpers change their
 * argument in place, while JoinUrlPath and ParentPath work on a copy and use those helpers on it.
 * Searches go through QuickPos, whose result counts from 1, so a value above 0 means found.
 */
#include "common/TextRoutines.h"

#include "common/Kystring.h"

namespace ky {

namespace {

inline bool IsAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr unsigned char kBackspace = 8;

bool IsAllowed(unsigned char c, unsigned kind) {
  switch (kind) {
    case 0: return IsAsciiLetter(c) || IsAsciiDigit(c);
    case 1: return IsAsciiDigit(c) || c == '.' || c == 'x' || c == kBackspace;
    case 2:
    case 4: return IsAsciiDigit(c) || c == kBackspace;
    case 3: return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '-';
    default: return true;
  }
}

}  // namespace

std::string FetchToken(std::string& source, std::string_view separator, bool emptyIfMissing) {
  std::size_t p = QuickPos(source, separator);
  if (p > 0) {
    // p counts from 1, so the token is p - 1 bytes long and erasing p bytes takes one separator
    // byte with it: "a=>b" cut at "=>" gives "a" and leaves ">b".
    std::string token = source.substr(0, p - 1);
    source.erase(0, p);
    return token;
  }
  std::string token = source;
  if (emptyIfMissing) source.clear();
  return token;
}

std::string ReplaceChar(std::string_view text, char from, char to) {
  std::string out(text);
  for (char& c : out) {
    if (c == from) c = to;
  }
  return out;
}

std::string CopyText(std::string_view text) { return std::string(text); }

bool StartsWithText(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  if (text == prefix) return true;
  // Only as many bytes as the prefix has are searched, so a hit at 1 means the two are equal apart
  // from case.
  if (QuickPos(QuickLowerCase(text.substr(0, prefix.size())), QuickLowerCase(prefix)) == 1) return true;
  return prefix.empty();
}

// An empty text passes for any kind, because the loop finds nothing to refuse; a caller that needs
// a value has to test for that itself.
bool HasOnlyAllowedChars(std::string_view text, unsigned kind) {
  for (char c : text) {
    if (!IsAllowed(static_cast<unsigned char>(c), kind)) return false;
  }
  return true;
}

void EnsureLeadingSlash(std::string& path) {
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
}

void RemoveLeadingSlash(std::string& path) {
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
}

void EnsureTrailingSlash(std::string& path) {
  if (path.empty() || path.back() != '/') path += '/';
}

void RemoveTrailingSlash(std::string& path) {
  if (!path.empty() && path.back() == '/') path.pop_back();
}

std::string JoinUrlPath(std::string_view base, std::string_view path) {
  std::string out(base);
  EnsureTrailingSlash(out);
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  out += path;
  return out;
}

std::string ParentPath(std::string_view path) {
  std::string out(path);
  // Dropping the slash first makes "/a/b/" and "/a/b" both give "/a"; otherwise the first would
  // only lose its last slash.
  RemoveTrailingSlash(out);
  std::size_t slash = out.rfind('/');
  if (slash != std::string::npos) out.resize(slash);
  return out;
}

std::string ExtractExtension(std::string_view text) {
  std::size_t dot = text.rfind('.');
  if (dot == std::string_view::npos) return {};
  return std::string(text.substr(dot));
}

std::string NormalizeUrlScheme(std::string_view url) {
  if (QuickPos(url, "*://") > 0) return std::string(url);
  std::string lower = QuickLowerCase(url);
  if (QuickPos(lower, "http://") > 0 || QuickPos(lower, "ssl://") > 0) return std::string(url);
  std::string out = "*://";
  out += url;
  return out;
}

}  // namespace ky
