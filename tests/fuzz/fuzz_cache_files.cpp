// The disk cache's loaders: whatever the bytes of an attributes file or an
// index, reading never fails other than by refusing, a range read is within
// the object, and what was read writes out and reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/cache/DiskCacheFiles.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (std::optional<ky::DiskObjectAttributes> read = ky::ParseAttributes(input)) {
    for (const auto& [first, last] : read->ranges) {
      Check(first <= last);
      Check(read->size == 0 || last < read->size);
    }
    std::optional<std::string> written = ky::FormatAttributes(*read);
    Check(written.has_value());
    std::optional<ky::DiskObjectAttributes> again = ky::ParseAttributes(*written);
    Check(again.has_value());
    Check(again->status == read->status && again->size == read->size && again->ranges == read->ranges);
    Check(again->header == read->header && again->relativePath == read->relativePath);
    Check(ky::FormatAttributes(*again) == written);
  }

  const std::vector<std::string> keys = ky::ParseIndex(input);
  for (const std::string& key : keys) Check(!key.empty() && key.find_first_of("\r\n") == std::string::npos);
  Check(ky::ParseIndex(ky::FormatIndex(keys)) == keys);
  return 0;
}
