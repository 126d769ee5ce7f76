// Allocation-light routines on 8-bit texts for the request path: ASCII-only
// case mapping, byte-wise search and URL splitting. They never consult the
// locale, so a request is parsed the same way on every host.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ky {

// Same length; only 'a'..'z' (resp. 'A'..'Z') change, bytes above 127 never.
std::string QuickUpperCase(std::string_view text);
std::string QuickLowerCase(std::string_view text);
// Lower-cases ASCII letters of `text` where it stands.
void LowerCaseInPlace(std::string& text);

std::size_t QuickLength(std::string_view text);

// 1-based position of the first exact occurrence of `sub` in `text`; 0 when
// not found, when either text is empty or `sub` is longer than `text`.
std::size_t QuickPos(std::string_view text, std::string_view sub);

// Whether `text` holds `lowerSub` (lower-case ASCII), 'A'..'Z' in `text`
// read as 'a'..'z'; an empty `lowerSub` is found. No copy is made.
bool ContainsNoCase(std::string_view text, std::string_view lowerSub);

// Splits `url` into scheme, user, password, host, port and path. `path`
// carries the current document path in: "./x" and "../x" are resolved
// against it. Every output is overwritten; an empty url clears them all.
// The outputs may alias `url`.
void ParseURL(std::string_view url, std::string& proto, std::string& user, std::string& password,
              std::string& host, std::string& port, std::string& path);

}  // namespace ky
