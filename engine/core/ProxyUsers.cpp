/*
 * Helpers for user names, passwords and the line-based text of a user list. They keep no state.
 */
#include "engine/core/ProxyUsers.h"

#include <algorithm>

namespace ky {

bool IsAcceptableUserName(std::string_view name) { return !name.empty() && name.find('*') == std::string_view::npos; }

bool PasswordEquals(std::string_view a, std::string_view b) {
  const size_t length = std::max(a.size(), b.size());
  // Unequal lengths count as a difference from the start, since the zero padding below would make
  // "a" equal to "a" plus a NUL. The loop has no early exit, so its length does not show where the
  // first mismatch is.
  unsigned difference = a.size() == b.size() ? 0U : 1U;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    difference |= static_cast<unsigned>(x ^ y);
  }
  return difference == 0;
}

std::vector<std::string_view> SplitUserLines(std::string_view text) {
  // The views point into text, which must outlive them.
  std::vector<std::string_view> lines;
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    while (i < text.size() && text[i] != '\r' && text[i] != '\n') ++i;
    lines.push_back(text.substr(start, i - start));
    // CR LF, a lone CR and a lone LF each end one line. Blank lines are kept, so "a\r\n\r\nb"
    // gives "a", "" and "b" and positions match line numbers; a final break adds no extra line.
    if (i < text.size() && text[i] == '\r') ++i;
    if (i < text.size() && text[i] == '\n') ++i;
  }
  return lines;
}

std::string UserImportErrorMessage(size_t lineNumber) {
  return "Username cannot include \"-*/. (space)\". Error in line: " + IntToStr(static_cast<int64_t>(lineNumber));
}

}  // namespace ky
