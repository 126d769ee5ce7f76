// HTTP date readers on arbitrary bytes: never crash, any date the lenient
// one reads is written and read back to the same second, and what the
// strict one reads the lenient one reads the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/http/HttpDate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = ky::RFCToDateTime(text);
  if (const auto strict = ky::StrictHttpDate(text); strict && (!value || *value != *strict)) {
    std::fprintf(stderr, "the strict reader took what the lenient one did not\n");
    std::abort();
  }
  if (!value) return 0;
  const std::string written = ky::FormatHttpDate(*value);
  const auto back = ky::RFCToDateTime(written);
  if (!back || ky::DateTimeToUnix(*back) != ky::DateTimeToUnix(*value)) {
    std::fprintf(stderr, "round trip failed: \"%s\"\n", written.c_str());
    std::abort();
  }
  return 0;
}
