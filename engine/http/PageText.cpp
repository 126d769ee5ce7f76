#include "engine/http/PageText.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/http/NamedReferences.h"
#include "platform/HexText.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

constexpr size_t kNotFound = std::string_view::npos;

// The bytes 0x80..0x9F of windows-1252; the five it leaves undefined read
// as the Latin-1 control they stand for.
constexpr uint16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool IsAsciiLetter(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHtmlBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool StartsWithNoCase(std::string_view text, size_t at, std::string_view prefix) {
  if (text.size() - at < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (AsciiLower(text[at + i]) != prefix[i]) return false;
  }
  return true;
}

size_t FindNoCase(std::string_view text, size_t from, std::string_view needle) {
  for (size_t at = text.find('<', from); at != kNotFound; at = text.find('<', at + 1)) {
    if (StartsWithNoCase(text, at, needle)) return at;
  }
  return kNotFound;
}

void AppendUtf8(uint32_t codePoint, std::string& out) {
  if (codePoint < 0x80) {
    out.push_back(char(codePoint));
  } else if (codePoint < 0x800) {
    out.push_back(char(0xC0 | (codePoint >> 6)));
    out.push_back(char(0x80 | (codePoint & 0x3F)));
  } else if (codePoint < 0x10000) {
    out.push_back(char(0xE0 | (codePoint >> 12)));
    out.push_back(char(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(char(0x80 | (codePoint & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (codePoint >> 18)));
    out.push_back(char(0x80 | ((codePoint >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(char(0x80 | (codePoint & 0x3F)));
  }
}

// Page bytes of plain text, decoded into UTF-8.
void AppendDecoded(std::string_view bytes, PageCharset charset, std::string& out) {
  if (charset == PageCharset::Utf8) {
    out.append(bytes);
    return;
  }
  size_t runStart = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) continue;
    out.append(bytes.substr(runStart, i - runStart));
    runStart = i + 1;
    AppendUtf8(charset == PageCharset::Windows1252 && byte < 0xA0 ? kWindows1252High[byte - 0x80] : byte, out);
  }
  out.append(bytes.substr(runStart));
}

bool IsValidUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    if (length == 0 || bytes.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// A charset name as the scanner knows it; false for any other name.
bool CharsetByName(std::string_view name, PageCharset& charset) {
  std::string lower;
  for (char c : name) {
    if (c == '"' || c == '\'') continue;
    lower.push_back(AsciiLower(c));
  }
  if (lower == "utf-8" || lower == "utf8") {
    charset = PageCharset::Utf8;
  } else if (lower == "iso-8859-1" || lower == "iso8859-1" || lower == "latin1" || lower == "l1" ||
             lower == "us-ascii" || lower == "ascii") {
    charset = PageCharset::Latin1;
  } else if (lower == "windows-1252" || lower == "cp1252") {
    charset = PageCharset::Windows1252;
  } else {
    return false;
  }
  return true;
}

// The value after "charset=" in a text (a Content-Type value or a meta
// tag), up to a blank, ";", quote or ">".
bool CharsetParameter(std::string_view text, PageCharset& charset) {
  for (size_t at = 0; at + 8 <= text.size(); ++at) {
    if (!StartsWithNoCase(text, at, "charset")) continue;
    size_t i = at + 7;
    while (i < text.size() && IsHtmlBlank(text[i])) ++i;
    if (i >= text.size() || text[i] != '=') continue;
    ++i;
    while (i < text.size() && (IsHtmlBlank(text[i]) || text[i] == '"' || text[i] == '\'')) ++i;
    size_t end = i;
    while (end < text.size() && !IsHtmlBlank(text[end]) && text[end] != ';' && text[end] != '"' &&
           text[end] != '\'' && text[end] != '>')
      ++end;
    return CharsetByName(text.substr(i, end - i), charset);
  }
  return false;
}

// A named reference after "&" (without it): the code point and the length
// taken with the ";", or 0 when the text holds no known name with ";".
size_t NamedReferenceAt(std::string_view text, size_t at, uint32_t& codePoint) {
  size_t end = at;
  while (end < text.size() && end - at <= 8 && (IsAsciiLetter(text[end]) || IsAsciiDigit(text[end]))) ++end;
  if (end == at || end >= text.size() || text[end] != ';') return 0;
  const std::string_view name = text.substr(at, end - at);
  const auto* found = std::lower_bound(std::begin(kNamedReferences), std::end(kNamedReferences), name,
                                       [](const NamedReference& entry, std::string_view key) {
                                         // The first letters decide most steps, without a memcmp.
                                         if (entry.name[0] != key[0]) return entry.name[0] < key[0];
                                         return entry.name < key;
                                       });
  if (found == std::end(kNamedReferences) || found->name != name) return 0;
  codePoint = found->codePoint;
  return end + 1 - at;
}

// A numeric reference after "&#": the code point (0 for one that names no
// character) and the length taken, the ";" when present; 0 without digits.
size_t NumericReferenceAt(std::string_view text, size_t at, uint32_t& codePoint) {
  const bool hex = at < text.size() && (text[at] | 0x20) == 'x';
  size_t i = hex ? at + 1 : at;
  const size_t digitsStart = i;
  uint32_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    const int digit = hex ? HexDigit(c) : IsAsciiDigit(c) ? c - '0' : -1;
    if (digit < 0) break;
    if (value < 0x110000) value = value * (hex ? 16 : 10) + uint32_t(digit);
  }
  if (i == digitsStart) return 0;
  if (i < text.size() && text[i] == ';') ++i;
  const bool character = value >= 0x20 ? (value < 0xD800 || (value > 0xDFFF && value < 0xFFFE) ||
                                          (value >= 0x10000 && value < 0x110000))
                                       : (value == 0x9 || value == 0xA || value == 0xD);
  codePoint = character ? value : 0;
  return i - at;
}

// Where the markup that starts at "<" ends (the offset after it), and
// whether it opens an element whose content is not text.
size_t SkipMarkup(std::string_view page, size_t at, std::string_view& rawTextEnd) {
  rawTextEnd = {};
  const size_t size = page.size();
  // A comment, "<!--" (page[at] is the "<").
  if (size - at >= 4 && page[at + 1] == '!' && page[at + 2] == '-' && page[at + 3] == '-') {
    const size_t end = page.find("-->", at + 4);
    return end == kNotFound ? size : end + 3;
  }
  if (page[at + 1] == '!' || page[at + 1] == '?') {
    const size_t end = page.find('>', at + 2);
    return end == kNotFound ? size : end + 1;
  }
  const bool endTag = page[at + 1] == '/';
  size_t i = at + (endTag ? 2 : 1);
  const size_t nameStart = i;
  while (i < size && (IsAsciiLetter(page[i]) || IsAsciiDigit(page[i]))) ++i;
  const std::string_view name = page.substr(nameStart, i - nameStart);
  // Attributes: a quoted value (a quote right after "=") may hold ">".
  while (true) {
    const size_t close = page.find('>', i);
    if (close == kNotFound) return size;
    const size_t equals = page.substr(0, close).find('=', i);
    if (equals == kNotFound) {
      i = close;
      break;
    }
    i = equals + 1;
    while (i < size && IsHtmlBlank(page[i])) ++i;
    if (i < size && (page[i] == '"' || page[i] == '\'')) {
      const size_t quoteEnd = page.find(page[i], i + 1);
      if (quoteEnd == kNotFound) return size;
      i = quoteEnd + 1;
    }
  }
  if (!endTag && (name.size() == 6 || name.size() == 5)) {
    std::string lower(name);
    for (char& c : lower) c = AsciiLower(c);
    if (lower == "script") rawTextEnd = "</script";
    if (lower == "style") rawTextEnd = "</style";
  }
  return i + 1;
}

}  // namespace

PageCharset PageCharsetOf(std::string_view contentType, std::string_view page) {
  PageCharset charset = PageCharset::Utf8;
  if (CharsetParameter(contentType, charset)) return charset;
  // A <meta charset> or <meta http-equiv content="...; charset=..."> stands
  // near the page's start.
  const std::string_view head = page.substr(0, 1024);
  for (size_t at = FindNoCase(head, 0, "<meta"); at != kNotFound; at = FindNoCase(head, at + 5, "<meta")) {
    const size_t end = head.find('>', at);
    if (CharsetParameter(head.substr(at, end == kNotFound ? kNotFound : end - at), charset)) return charset;
  }
  return IsValidUtf8(page) ? PageCharset::Utf8 : PageCharset::Windows1252;
}

void AppendPageText(std::string_view page, PageCharset charset, std::string& text) {
  const size_t size = page.size();
  size_t i = 0;
  // The next "<" and "&" at or after i, each found by one memchr pass.
  size_t nextMarkup = std::min(page.find('<'), size);
  size_t nextReference = std::min(page.find('&'), size);
  while (i < size) {
    // A run of plain text up to the next markup or reference.
    if (nextMarkup < i) nextMarkup = std::min(page.find('<', i), size);
    if (nextReference < i) nextReference = std::min(page.find('&', i), size);
    const size_t special = std::min(nextMarkup, nextReference);
    if (special > i) AppendDecoded(page.substr(i, special - i), charset, text);
    i = special;
    if (i >= size) break;
    if (page[i] == '&') {
      uint32_t codePoint = 0;
      size_t length = 0;
      if (i + 1 < size && page[i + 1] == '#') {
        length = NumericReferenceAt(page, i + 2, codePoint);
        if (length != 0) length += 2;
      } else {
        length = NamedReferenceAt(page, i + 1, codePoint);
        if (length != 0) length += 1;
      }
      if (length == 0) {
        text.push_back('&');
        ++i;
        continue;
      }
      if (codePoint != 0) AppendUtf8(codePoint, text);
      i += length;
      continue;
    }
    // "<" opens markup only before a letter, "/", "!" or "?"; else it is text.
    const char next = i + 1 < size ? page[i + 1] : '\0';
    if (!(IsAsciiLetter(next) || next == '!' || next == '?' || (next == '/' && i + 2 < size && IsAsciiLetter(page[i + 2])))) {
      text.push_back('<');
      ++i;
      continue;
    }
    std::string_view rawTextEnd;
    i = SkipMarkup(page, i, rawTextEnd);
    if (!rawTextEnd.empty()) {
      const size_t end = FindNoCase(page, i, rawTextEnd);
      if (end == kNotFound) break;
      i = end;
    }
  }
}

}  // namespace ky
