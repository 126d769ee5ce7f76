// The file-mask matcher against a plain dynamic-programming matcher: the
// input up to the first NUL is the mask, the rest the text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileMask.h"

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

bool Reference(std::string_view mask, std::string_view text) {
  // row[j]: mask prefix matches text prefix of length j
  std::vector<char> row(text.size() + 1, 0), next(text.size() + 1, 0);
  row[0] = 1;
  for (char m : mask) {
    next.assign(text.size() + 1, 0);
    for (std::size_t j = 0; j <= text.size(); ++j) {
      if (m == '*') {
        next[j] = row[j] || (j > 0 && next[j - 1]);
      } else if (j > 0) {
        next[j] = row[j - 1] && (m == '?' || Lower(m) == Lower(text[j - 1]));
      }
    }
    row.swap(next);
  }
  return row[text.size()] != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t nul = input.find('\0');
  if (nul == std::string_view::npos) return 0;
  std::string_view mask = input.substr(0, nul);
  std::string_view text = input.substr(nul + 1);
  if (mask.size() * text.size() > 4000000) return 0;  // keep the reference quick
  if (ky::MatchesFileMask(mask, text) != Reference(mask, text)) std::abort();
  return 0;
}
