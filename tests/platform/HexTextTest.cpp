// Bytes as hexadecimal text in either case and back, and the texts the
// reader refuses: a digit's neighbours in ASCII, a wrong length, blanks,
// signs and prefixes.
#include "platform/HexText.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace ky {
namespace {

const unsigned char* Data(std::string_view bytes) { return reinterpret_cast<const unsigned char*>(bytes.data()); }

TEST(HexText, BytesAsTextInEitherCaseAndBack) {
  struct Case {
    std::string_view bytes, lower, upper;
  };
  // The zero byte needs an explicit length, since a view made from the bare literal would be
  // empty.
  const Case cases[] = {
      {"", "", ""},
      {std::string_view("\0", 1), "00", "00"},
      {"\x0f\xf0", "0ff0", "0FF0"},
      {"\x01\x23\x45\x67\x89\xab\xcd\xef", "0123456789abcdef", "0123456789ABCDEF"},
      {"\xff\x7f\x80\x10", "ff7f8010", "FF7F8010"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HexText(Data(c.bytes), c.bytes.size()), c.lower);
    EXPECT_EQ(HexText(Data(c.bytes), c.bytes.size(), HexCase::kUpper), c.upper);
    // The "%" already in the string must survive, which shows that the text is added and not
    // assigned.
    std::string escaped = "%";
    AppendHexText(escaped, Data(c.bytes), c.bytes.size(), HexCase::kUpper);
    EXPECT_EQ(escaped, "%" + std::string(c.upper));
    for (std::string_view text : {c.lower, c.upper}) {
      // Filled with 0x55, a value in none of the cases, so bytes the reader failed to write would
      // show.
      std::vector<unsigned char> back(c.bytes.size(), 0x55);
      EXPECT_TRUE(HexBytes(text, back.data(), back.size())) << text;
      EXPECT_EQ(std::string(back.begin(), back.end()), c.bytes) << text;
    }
    EXPECT_EQ(IsLowerHexText(c.lower), !c.lower.empty()) << c.lower;
    // Upper-case text passes as lower only when it has no letters, which here is "00" alone. Empty
    // text is refused.
    EXPECT_EQ(IsLowerHexText(c.upper), !c.upper.empty() && c.upper == c.lower) << c.upper;
  }
}

TEST(HexText, RefusesAnythingButTwoDigitsAByte) {
  struct Case {
    std::string_view text;
    size_t bytes;
  };
  const Case cases[] = {
      {"0", 1},   {"000", 1}, {"00", 2},  {"00", 0},  // lengths
      {"/0", 1},  {":0", 1},  {"@0", 1},  {"G0", 1},  {"`0", 1}, {"0g", 1},  // beside the digits
      {" 0", 1},  {"+1", 1},  {"-1", 1},  {"0x", 1},  {std::string_view("0\0", 2), 1}, {"\xff\xff", 1},
  };
  for (const Case& c : cases) {
    // One byte more than asked for, so that the case with zero bytes still passes a real buffer.
    std::vector<unsigned char> out(c.bytes + 1);
    EXPECT_FALSE(HexBytes(c.text, out.data(), c.bytes)) << c.text << " as " << c.bytes;
    // Cases with a wrong length are left out because their characters can be valid, as in "00".
    // With the length right, the refusal must come from a character.
    if (c.bytes > 0 && c.text.size() == 2 * c.bytes) {
      EXPECT_FALSE(IsLowerHexText(c.text)) << c.text;
    }
  }
  for (std::string_view text : {"", "0A", "abcdeF", "ab cd"}) EXPECT_FALSE(IsLowerHexText(text)) << text;
}

}  // namespace
}  // namespace ky
