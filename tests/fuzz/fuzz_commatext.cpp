// Comma text: whatever a peer sends, the items read, written as comma text
// and read again, are the same items.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/StringList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> items = ky::FromCommaText(input);
  const std::string text = ky::ToCommaText(items);
  if (ky::FromCommaText(text) != items) std::abort();
  return 0;
}
