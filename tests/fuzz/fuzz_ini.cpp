// Ini reader: whatever the bytes, every value read is free of CR, LF and NUL,
// lookups find what the listing reports, and writing the content out and
// reading it back gives the same sections, keys and values. Writing each
// value again through WriteString must be accepted and reproduce it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/IniFile.h"

namespace {

using Content = std::vector<std::pair<std::string, std::vector<std::string>>>;  // section, "key=value"

Content Snapshot(const ky::TMemIniFile& ini) {
  Content content;
  for (const std::string& section : ini.ReadSections()) content.emplace_back(section, ini.ReadSectionValues(section));
  return content;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  ky::TMemIniFile parsed;
  parsed.LoadFromText(input);
  const Content content = Snapshot(parsed);

  ky::TMemIniFile rebuilt;
  for (const auto& [section, lines] : content) {
    const std::vector<std::string> keys = parsed.ReadSection(section);
    Check(keys.size() == lines.size());
    for (size_t i = 0; i < keys.size(); ++i) {
      const std::string value = parsed.ReadString(section, keys[i], "\x01missing");
      Check(lines[i] == keys[i] + "=" + value);
      Check(value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
      Check(parsed.ValueExists(section, keys[i]));
      rebuilt.WriteString(section, keys[i], value);  // throws (and so crashes) if refused
      (void)parsed.ReadMultiLine(section, keys[i], "");
    }
  }

  const std::string text = parsed.ToText();
  ky::TMemIniFile reread;
  reread.LoadFromText(text);
  Check(Snapshot(reread) == content);
  Check(reread.ToText() == text);
  for (const auto& [section, lines] : content) {
    if (!lines.empty()) Check(rebuilt.ReadSectionValues(section) == lines);
  }

  // The input as a multi-line value: refused only for a NUL or an overlong
  // line; otherwise it reads back line by line, trimmed after a reparse.
  ky::TMemIniFile multi;
  try {
    multi.WriteMultiLine("M", "K", input);
  } catch (const std::invalid_argument&) {
    return 0;
  }
  std::string expected;
  size_t i = 0;
  bool first = true;
  do {
    size_t start = i;
    while (i < input.size() && input[i] != '\r' && input[i] != '\n') ++i;
    if (!first) expected += "\r\n";
    first = false;
    expected += Trimmed(input.substr(start, i - start));
    if (i < input.size() && input[i] == '\r') ++i;
    if (i < input.size() && input[i] == '\n') ++i;
  } while (i < input.size());
  ky::TMemIniFile multiReread;
  multiReread.LoadFromText(multi.ToText());
  Check(multiReread.ReadMultiLine("M", "K", "\x01missing") == expected);
  return 0;
}
