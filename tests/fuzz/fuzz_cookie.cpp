// Cookie and header-block routines on arbitrary bytes. The input is split at
// NULs into a text (cookie text or header block), a name and a value.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/http/HeaderRoutines.h"
#include "platform/SysUtils.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

std::string_view NextPart(std::string_view& rest) {
  const size_t nul = rest.find('\0');
  const std::string_view part = rest.substr(0, nul);
  rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  return part;
}

// Lines named exactly `name` (the first line too), counted independently of
// the routines.
size_t CountHeaderLines(std::string_view name, std::string_view block) {
  if (name.empty() || name.find_first_of(":\r\n") != std::string_view::npos) return 0;
  size_t count = 0;
  for (size_t start = 0; start <= block.size(); ++start) {
    if (start > 0 && block[start - 1] != '\n') continue;
    const std::string_view line = block.substr(start);
    if (line.size() > name.size() && line[name.size()] == ':' && ky::SameText(line.substr(0, name.size()), name))
      ++count;
  }
  return count;
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string text(NextPart(rest));
  const std::string name(NextPart(rest));
  const std::string value(rest);

  // Cookies.
  std::string kept = text;
  const std::string found = ky::ParseCookieHeader(kept, name, false);
  Check(kept == (text.starts_with("Cookie: ") ? text.substr(8) : text));
  Check(found.find(';') == std::string::npos);
  std::string taken = text;
  Check(ky::ParseCookieHeader(taken, name, true) == found);
  Check(taken.size() <= kept.size());
  Check(taken.size() == kept.size() || taken.size() + name.size() + 1 + found.size() <= kept.size());
  // Take-out leaves no copy behind: a second one finds nothing to take (a
  // text that again starts with the prefix would lose that first).
  if (!taken.starts_with("Cookie: ")) {
    std::string again = taken;
    ky::ParseCookieHeader(again, name, true);
    Check(again == taken);
  }

  ky::ContainsKeyword(text, name);

  // Header blocks.
  const size_t before = CountHeaderLines(name, text);
  const std::string got = ky::GetHeaderValue(name, text);
  Check(got.find('\n') == std::string::npos);
  Check(got == ky::LowerCase(got));
  if (before == 0) Check(got.empty());

  std::string removed = text;
  ky::RemoveHeader(name, removed);
  const size_t afterRemove = CountHeaderLines(name, removed);
  if (removed != text) {
    Check(removed.size() < text.size());
    Check(afterRemove + 1 == before);
  } else {
    // Only a last line without line end is left in place.
    Check(before == 0 || (before == 1 && !text.ends_with('\n')));
  }

  std::string replaced = text;
  const bool accepted = ky::SetHeaderValue(name, value, true, replaced, false);
  Check(accepted == !(HasLineBreak(name) || HasLineBreak(value)));
  if (!accepted) {
    Check(replaced == text);
  } else if (before > 0) {
    Check(CountHeaderLines(name, replaced) == before);
    Check(ky::GetHeaderValue(name, replaced) == ky::LowerCase(ky::TrimLeft(value)));
  } else if (!name.empty() &&
             name.find(':') == std::string::npos &&
             (text.ends_with('\n') ||
              (ky::SameText(name, "content-length") && text.find("\r\n") != std::string::npos))) {
    Check(CountHeaderLines(name, replaced) == 1);
  }

  std::string added = text;
  if (ky::SetHeaderValue(name, value, false, added, true)) {
    Check(added.size() + 2 >= text.size() + name.size() + value.size() + 4);
  } else {
    Check(added == text);
  }
  return 0;
}
