// HTTP date reader on arbitrary bytes: never crashes, and any date it reads
// is written and read back to the same second.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/http/HttpDate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = ky::RFCToDateTime(text);
  if (!value) return 0;
  const std::string written = ky::FormatHttpDate(*value);
  const auto back = ky::RFCToDateTime(written);
  if (!back || ky::DateTimeToUnix(*back) != ky::DateTimeToUnix(*value)) {
    std::fprintf(stderr, "round trip failed: \"%s\"\n", written.c_str());
    std::abort();
  }
  return 0;
}
