/*
 * Maps ASCII case, searches bytes and splits URLs without consulting a locale. The helpers at the
 * top count positions from 1 and use 0 for "not found", and ParseURL does all its cutting through
 * them. It settles relative references first, then the scheme, then cuts off the path, and last
 * divides what is left into user, password, host and port. Each exit of ParseURL passes through
 * one closing step that overwrites all six outputs.
 */
#include "common/Kystring.h"

#include <cstring>

#include "platform/SysUtils.h"

namespace ky {

namespace {

// Texts below use the 1-based positions of the URL rules: From(t, k) is t
// from position k to its end, Slice(t, a, b) positions a..b (empty when
// b < a). Both clamp to the text.
std::string_view From(std::string_view t, std::size_t k) {
  // Positions are unsigned, so a 0 let through would wrap at k - 1 and make substr throw.
  if (k < 1) k = 1;
  if (k > t.size()) return {};
  return t.substr(k - 1);
}

std::string_view Slice(std::string_view t, std::size_t a, std::size_t b) {
  if (a < 1) a = 1;
  if (b > t.size()) b = t.size();
  // Tested after clamping, so an empty text (b becomes 0) and an end of 0 both give an empty slice
  // and b - a + 1 cannot wrap.
  if (b < a) return {};
  return t.substr(a - 1, b - a + 1);
}

// 1-based position of the last `c`, 0 when none.
std::size_t LastPos(std::string_view t, char c) {
  std::size_t p = t.rfind(c);
  return p == std::string_view::npos ? 0 : p + 1;
}

std::size_t FirstPos(std::string_view t, char c) {
  std::size_t p = t.find(c);
  return p == std::string_view::npos ? 0 : p + 1;
}

// Only `t` is folded; a capital letter in `lowerPrefix` can never match.
bool StartsWithLower(std::string_view t, std::string_view lowerPrefix) {
  if (t.size() < lowerPrefix.size()) return false;
  for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
    if (AsciiLower(t[i]) != lowerPrefix[i]) return false;
  }
  return true;
}

bool IsSchemeChar(char c) {
  // Capitals are refused here, so the caller lowers each character first.
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Cuts `current` after its last "/" (or makes it "/"), returning the
// position of that "/" (0 when none).
std::size_t CutAfterLastSlash(std::string& current) {
  // "/a/b.html" becomes "/a/" and gives 3; "b.html" becomes "/" and gives 0.
  std::size_t p = LastPos(current, '/');
  if (p > 0) {
    current.resize(p);
  } else {
    current.assign(1, '/');
  }
  return p;
}

}  // namespace

std::string QuickUpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  }
  return out;
}

std::string QuickLowerCase(std::string_view text) {
  std::string out(text);
  LowerCaseInPlace(out);
  return out;
}

void LowerCaseInPlace(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  }
}

std::size_t QuickLength(std::string_view text) { return text.size(); }

bool ContainsNoCase(std::string_view text, std::string_view lowerSub) {
  // The sum on the left avoids subtracting a longer `lowerSub` from a shorter text, which would
  // wrap. With both texts empty the loop still runs once and finds the match.
  for (std::size_t i = 0; i + lowerSub.size() <= text.size(); ++i) {
    if (StartsWithLower(text.substr(i), lowerSub)) return true;
  }
  return false;
}

std::size_t QuickPos(std::string_view text, std::string_view sub) {
  // These tests come first because both subtractions below would wrap for an empty `sub` or one
  // longer than the text.
  if (text.empty() || sub.empty() || sub.size() > text.size()) return 0;
  const char first = sub[0];
  const std::size_t rest = sub.size() - 1;
  const std::size_t last = text.size() - sub.size();
  const char* data = text.data();
  for (std::size_t i = 0; i <= last; ++i) {
    if (data[i] == first && (rest == 0 || std::memcmp(data + i + 1, sub.data() + 1, rest) == 0)) return i + 1;
  }
  return 0;
}

void ParseURL(std::string_view url, std::string& proto, std::string& user, std::string& password,
              std::string& host, std::string& port, std::string& path) {
  // Results are built in locals and stored at the end, so that an output
  // that shares its buffer with `url` is not cleared before it is read.
  struct Parts {
    std::string proto, user, password, host, port, path;
  } r;
  auto store = [&] {
    proto = std::move(r.proto);
    user = std::move(r.user);
    password = std::move(r.password);
    host = std::move(r.host);
    port = std::move(r.port);
    path = std::move(r.path);
  };

  // The incoming document path is copied before store() overwrites it; only the "./" and "../"
  // branches use the copy.
  std::string current = path;
  if (url.empty()) return store();

  if (url.substr(0, 2) == "./") {
    CutAfterLastSlash(current);
    r.path = current;
    r.path += From(url, 3);
    return store();
  }

  if (url.substr(0, 3) == "../") {
    std::size_t p = CutAfterLastSlash(current);
    std::string_view s = From(url, 4);
    for (;;) {
      // Each round drops the closing "/" and cuts back to the one before. With path "/a/b/c.html",
      // "../../x" goes from "/a/b/" to "/a/" to "/", giving "/x". Further "../" parts stay at "/".
      current = std::string(Slice(current, 1, p == 0 ? 0 : p - 1));
      p = CutAfterLastSlash(current);
      if (s.substr(0, 3) != "../") break;
      s = From(s, 4);
    }
    r.path = current;
    r.path += s;
    return store();
  }

  std::size_t p = QuickPos(url, "://");
  bool schemeFromSeparator = false;
  if (p > 0) {
    schemeFromSeparator = true;
    for (char c : url.substr(0, p - 1)) {
      if (!IsSchemeChar(AsciiLower(c))) {
        p = 0;
        schemeFromSeparator = false;
        r.proto = "http";
        break;
      }
    }
  }

  if (p == 0) {
    if (url[0] == '/') {
      r.proto = "http";
      p = 1;
      if (url.size() > 1 && url[1] != '/') {
        r.path = std::string(url);
        return store();
      }
    } else if (StartsWithLower(url, "http:")) {
      r.proto = "http";
      p = 6;
      // "http:/x" names no host: the text from position 6, "/x", is the path.
      if (url.size() > 6 && url[6] != '/') {
        r.path = std::string(From(url, 6));
        return store();
      }
    } else if (StartsWithLower(url, "mailto:")) {
      r.proto = "mailto";
      // `p` stops at the colon, so "mailto:me@host" goes on as "me@host" and ends up as user "me"
      // and host "host".
      p = FirstPos(url, ':');
    }
  } else if (schemeFromSeparator) {
    r.proto = QuickLowerCase(url.substr(0, p - 1));
    // Moves from the colon to the second slash, so that p + 1 is the first position after "://".
    p += 2;
  }

  std::string_view s = From(url, p + 1);

  std::size_t a = FirstPos(s, '/');
  std::size_t b = FirstPos(s, '?');
  // A query may follow the host directly: "h?x=/y" has path "?x=/y", not "/y". With neither mark,
  // the cut falls just past the end and the path is empty.
  if (b > 0 && (b < a || a == 0)) a = b;
  if (a == 0) a = s.size() + 1;
  r.path = std::string(From(s, a));
  s = Slice(s, 1, a - 1);

  std::size_t c = LastPos(s, ':');
  std::size_t d = LastPos(s, '@');
  if (c == 0 && d == 0) {
    r.host = std::string(s);
    return store();
  }
  // A colon counts as the port separator only after the last "@". In "u:p@h" it belongs to the
  // user part, so the port stays empty.
  if (d < c) {
    r.port = std::string(From(s, c + 1));
    r.host = std::string(Slice(s, d + 1, c - 1));
    if (d == 0) return store();
    s = Slice(s, 1, d - 1);
  } else {
    r.host = std::string(From(s, d + 1));
    s = Slice(s, 1, d - 1);
  }

  // The first colon splits here, while the host was found by the last "@". So "u:p@q@h:80" gives
  // user "u", password "p@q", host "h" and port "80".
  std::size_t e = FirstPos(s, ':');
  if (e == 0) {
    r.user = std::string(s);
  } else {
    r.user = std::string(Slice(s, 1, e - 1));
    r.password = std::string(From(s, e + 1));
  }
  store();
}

}  // namespace ky
