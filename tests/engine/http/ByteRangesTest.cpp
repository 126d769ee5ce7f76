/*
 * Checks the two steps from a Range header to byte spans: ParseRangeHeader reads the text into
 * items with an optional first and last, and ResolveRanges fits them to an entity size. Parsing is
 * all or nothing, so one malformed item empties the list. Resolving goes item by item, clamping or
 * dropping, and keeps the order of the header.
 */
#include "engine/http/ByteRanges.h"

#include <gtest/gtest.h>

#include <string>

namespace ky {
namespace {


// Writes the dash even when a number is absent, so "500-" and "-500" stay distinct. An empty list
// gives "", the mark of an ignored header.
std::string Describe(const THttpRangeList& ranges) {
  std::string text;
  for (const auto& range : ranges) {
    if (!text.empty()) text += ',';
    if (range.first) text += std::to_string(*range.first);
    text += '-';
    if (range.last) text += std::to_string(*range.last);
  }
  return text;
}

TEST(ByteRanges, Parse) {
  struct Case {
    std::string header;
    std::string ranges;  // as "first-last" items, empty when ignored
  } cases[] = {
      {"bytes=0-499", "0-499"},
      {"bytes=500-", "500-"},
      {"bytes=-500", "-500"},
      {"bytes=0-0,-1", "0-0,-1"},
      {"  BYTES = 1 - 2 ,\t3- , -4  ", "1-2,3-,-4"},
      {"bytes=1-2,,3-4,", "1-2,3-4"},
      {"bytes=18446744073709551615-", "18446744073709551615-"},
      // Ignored headers.
      {"bytes=18446744073709551616-", ""},
      {"bytes=0-99999999999999999999", ""},
      {"bytes=5-4", ""},
      {"bytes=-", ""},
      {"bytes=1", ""},
      {"bytes=1-2-3", ""},
      {"bytes=a-b", ""},
      {"bytes=+1-2", ""},
      {"bytes=5-9/20", ""},
      {"bytes=1-2;3-4", ""},
      {"bytes 0-1", ""},
      {"items=0-1", ""},
      {"bytesx=0-1", ""},
      {"bytes=", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Describe(ParseRangeHeader(c.header)), c.ranges) << c.header;

  EXPECT_TRUE(ParseRangeHeader("bytes=-5")[0].IsSuffix());
  EXPECT_FALSE(ParseRangeHeader("bytes=5-")[0].IsSuffix());
}

// The header starts with one item and the loop adds the rest, reaching exactly kMaxHttpRanges. One
// more discards the whole header instead of cutting the list.
TEST(ByteRanges, RangeCountIsCapped) {
  std::string header = "bytes=0-0";
  for (size_t i = 1; i < kMaxHttpRanges; ++i) header += "," + std::to_string(i) + "-" + std::to_string(i);
  EXPECT_EQ(ParseRangeHeader(header).size(), kMaxHttpRanges);
  EXPECT_TRUE(ParseRangeHeader(header + ",7-8").empty());
}

// Both ends of a span are inclusive: "-300" of 1000 bytes starts at 1000 - 300 = 700 and ends at
// 999. An empty entity has no last byte, so nothing fits it.
TEST(ByteRanges, Resolve) {
  using Spans = std::vector<TByteSpan>;
  struct Case {
    std::string header;
    uint64_t size;
    Spans spans;
  } cases[] = {
      {"bytes=0-499", 1000, {{0, 499}}},
      {"bytes=500-", 1000, {{500, 999}}},
      {"bytes=-300", 1000, {{700, 999}}},
      {"bytes=-3000", 1000, {{0, 999}}},           // suffix longer than the entity
      {"bytes=900-5000", 1000, {{900, 999}}},      // clamped past the end
      {"bytes=999-999", 1000, {{999, 999}}},
      {"bytes=0-0,-1,10-19", 1000, {{0, 0}, {999, 999}, {10, 19}}},
      {"bytes=1000-, 5-6", 1000, {{5, 6}}},        // unsatisfiable items are dropped
      {"bytes=1000-", 1000, {}},                   // 416
      {"bytes=1000-2000,-0", 1000, {}},
      {"bytes=0-", 0, {}},
      {"bytes=-5", 0, {}},
      {"bytes=0-18446744073709551615", 18446744073709551615ull, {{0, 18446744073709551614ull}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveRanges(ParseRangeHeader(c.header), c.size), c.spans) << c.header;
}

}  // namespace
}  // namespace ky
