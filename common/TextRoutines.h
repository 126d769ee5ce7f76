// Small routines on 8-bit texts used throughout the engine: tokens,
// character checks for administration input, and the slash rules of URL
// paths. Positions are 1-based; nothing here keeps state.
#pragma once

#include <string>
#include <string_view>

namespace ky {

// Cuts the text before the first `separator` out of `source`. The token and
// only the first byte of the separator are removed from `source`. Without a
// separator the token is the whole source, which is emptied only when
// `emptyIfMissing` is set (so the record parsers read the last field again).
std::string FetchToken(std::string& source, std::string_view separator, bool emptyIfMissing);

std::string ReplaceChar(std::string_view text, char from, char to);
std::string CopyText(std::string_view text);

// Case-insensitive (ASCII) prefix test; an empty prefix always matches.
bool StartsWithText(std::string_view text, std::string_view prefix);

// Input checks of the administration commands, by kind:
// 0 letters and digits; 1 digits, "." and "x" (address masks) and
// backspace; 2 and 4 digits and backspace; 3 letters, digits and "-";
// 5 and above anything. Letters and digits are ASCII only.
bool HasOnlyAllowedChars(std::string_view text, unsigned kind);

// URL paths, changed in place.
void EnsureLeadingSlash(std::string& path);   // "" -> "/"
void RemoveLeadingSlash(std::string& path);   // one "/" only
void EnsureTrailingSlash(std::string& path);  // "" -> "/"
void RemoveTrailingSlash(std::string& path);  // one "/" only

// base + "/" + path, dropping one leading "/" of path (not more).
std::string JoinUrlPath(std::string_view base, std::string_view path);
// The text before the last "/" after one trailing "/" is dropped; a text
// without "/" is its own parent. The parent of "/a" is empty.
std::string ParentPath(std::string_view path);
// From the last "." to the end, dot included ("" without "."); the search
// does not stop at "/".
std::string ExtractExtension(std::string_view text);
// Rule URLs without a scheme get "*://" in front; a url holding "*://",
// "http://" or "ssl://" (any case, anywhere) is left alone.
std::string NormalizeUrlScheme(std::string_view url);

}  // namespace ky
