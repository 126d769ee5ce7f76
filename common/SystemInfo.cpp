/*
 * Produces two texts: an error report on stderr and a name for the running system. The name is
 * built in layers: ReadPrettyName loads an os-release file, OsReleasePrettyName takes one value
 * out of its text, and GetSystemVersionName appends what uname reports. A missing file or a failed
 * uname only leaves its part out.
 */
#include "common/SystemInfo.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include <sys/utsname.h>

#include "common/KyConstants.h"

namespace ky {

void ShowErrorBox(std::string_view message) {
  std::string line;
  // The 9 is the eight characters of " Error: " plus the closing line feed.
  line.reserve(kProductTitle.size() + message.size() + 9);
  line += kProductTitle;
  line += " Error: ";
  for (char c : message) line += (c == '\r' || c == '\n') ? ' ' : c;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string OsReleasePrettyName(std::string_view text) {
  constexpr std::string_view key = "PRETTY_NAME=";
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, key.size()) != key) continue;
    std::string_view value = line.substr(key.size());
    char quote = 0;
    if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
      quote = value.front();
      value.remove_prefix(1);
    }
    std::string result;
    for (size_t i = 0; i < value.size(); ++i) {
      const char c = value[i];
      if (quote != 0 && c == quote) break;
      // Inside single quotes a backslash is an ordinary character; elsewhere it makes the next one
      // literal, so PRETTY_NAME="A\"B" yields A"B. A backslash that ends the value is kept.
      if (c == '\\' && quote != '\'' && i + 1 < value.size()) {
        result += value[++i];
        continue;
      }
      result += c;
    }
    return result;
  }
  return {};
}

namespace {

std::string ReadPrettyName() {
  // The system's own file wins; the vendor copy is the documented fallback.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The first file that opens decides, even if it holds no PRETTY_NAME.
    return OsReleasePrettyName(text);
  }
  return {};
}

}  // namespace

std::string GetSystemVersionName() {
  std::string name = ReadPrettyName();
  struct utsname uts {};
  if (::uname(&uts) == 0) {
    for (const char* part : {uts.sysname, uts.release}) {
      if (part[0] == '\0') continue;
      if (!name.empty()) name += ' ';
      name += part;
    }
  }
  if (name.empty()) name = "Unknown Linux Version";
  return name;
}

}  // namespace ky
