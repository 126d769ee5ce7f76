/*
 * Pins down the edge behaviour of the conversion, trimming, comparison and byte-search helpers.
 * The conversion tests pair literal inputs with exact results, a fallback argument coming back for
 * text that is rejected. The two search tests at the end build many strings instead and compare
 * each answer with a plain reference; their sweeps use ASSERT, so the first mismatch ends the test
 * rather than printing thousands.
 */
#include "platform/SysUtils.h"

#include <gtest/gtest.h>

namespace ky {
namespace {

TEST(SysUtils, StrToIntDefTable) {
  // Leading blanks are skipped but a trailing one rejects the text, and "$", "0x" and "x" each
  // start a hex number that needs at least one digit.
  struct Case {
    const char* text;
    int32_t expected;
  } cases[] = {
      {"0", 0},          {"42", 42},           {"-42", -42},         {"+7", 7},
      {"  12", 12},      {"12 ", -1},          {"", -1},             {"abc", -1},
      {"$1F", 31},       {"0x1f", 31},         {"0X10", 16},         {"x10", 16},
      {"$FFFFFFFF", -1}, {"$100000000", -1},   {"2147483647", 2147483647},
      {"2147483648", -1}, {"-2147483648", INT32_MIN}, {"1.5", -1},   {"-", -1},
      {"$", -1},         {"0x", -1},           {"99999999999999999999999", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(StrToIntDef(c.text, -1), c.expected) << c.text;
}

TEST(SysUtils, Int64AndUnsigned) {
  EXPECT_EQ(StrToInt64Def("9223372036854775807", 0), INT64_MAX);
  EXPECT_EQ(StrToInt64Def("9223372036854775808", 5), 5);
  EXPECT_EQ(StrToUIntDef("4294967295", 0), 4294967295u);
  // A minus sign is accepted and wraps modulo 2^32, while 4294967296 below is out of range and
  // gives the fallback.
  EXPECT_EQ(StrToUIntDef("-1", 0), 4294967295u);
  EXPECT_EQ(StrToUIntDef("4294967296", 7), 7u);
  EXPECT_EQ(FormatU32(-1), "4294967295");
  // Only the low 16 bits count: 65541 - 65536 = 5.
  EXPECT_EQ(FormatU16(65536 + 5), "5");
  EXPECT_EQ(FormatU16(-1), "65535");
}

TEST(SysUtils, FloatsUseDotWhateverTheLocale) {
  EXPECT_EQ(FloatToStr(1.5), "1.5");
  EXPECT_EQ(FloatToStr(0), "0");
  EXPECT_EQ(FloatToStr(-0.25), "-0.25");
  EXPECT_EQ(FloatToStr(1e20), "1E20");
  EXPECT_EQ(FloatToStr(1.5e-7), "1.5E-7");
  EXPECT_EQ(StrToFloatDef("1.5", 0), 1.5);
  // Blanks on both sides are allowed here, unlike the trailing one in the integer table.
  EXPECT_EQ(StrToFloatDef(" -2.5E3 ", 0), -2500);
  // The fallback 9 differs from the 1 that a parser stopping at the comma would return.
  EXPECT_EQ(StrToFloatDef("1,5", 9), 9);
  EXPECT_EQ(StrToFloatDef("", 9), 9);
  EXPECT_EQ(StrToFloatDef(".", 9), 9);
  EXPECT_EQ(StrToFloatDef("1e", 9), 9);
  EXPECT_DOUBLE_EQ(StrToFloatDef(FloatToStr(46000.123456789), 0), 46000.123456789);
}

TEST(SysUtils, TrimAndCase) {
  EXPECT_EQ(Trim("\t a b \r\n"), "a b");
  EXPECT_EQ(TrimLeft("  a "), "a ");
  // Control bytes are trimmed along with blanks.
  EXPECT_EQ(TrimRight("  a \x01"), "  a");
  EXPECT_EQ(UpperCase("ab\xe4Z"), "AB\xe4Z");
  EXPECT_TRUE(SameText("Content-Type", "content-TYPE"));
  // 0xE4 and 0xC4 are a case pair in Latin-1, but folding covers ASCII letters only.
  EXPECT_FALSE(SameText("\xe4", "\xc4"));
  // Without folding 'a' (0x61) would sort after 'A' (0x41); folded, 'c' before 'd' decides.
  EXPECT_LT(CompareText("abc", "ABD"), 0);
  EXPECT_EQ(CompareText("abc", "ABC"), 0);
  EXPECT_GT(CompareText("abcd", "ABC"), 0);
  // Each fallback is the opposite of the expected result, so the text itself must have decided.
  EXPECT_TRUE(StrToBoolDef("1", false));
  EXPECT_FALSE(StrToBoolDef("0", true));
  EXPECT_TRUE(StrToBoolDef("yes", true));
}

// Agrees with string_view::find_first_of, NUL in the set included.
TEST(SysUtils, FindFirstOf) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view text, set;
    size_t pos;
  } cases[] = {
      {"", "\r\n", 0},           {"abc", "", 0},          {"Host: x\r\n", "\r\n", 0},
      {"a\nb\rc", "\r\n", 2},    {"abc", "xyz", 0},       {"a\0b"sv, "\r\n\0"sv, 0},
      {"name value", " \t", 0},   {"abc:", ":\r\n", 9},   {"x\ty", " \t", 1},
  };
  for (const auto& k : cases)
    EXPECT_EQ(FindFirstOf(k.text, k.set, k.pos), k.text.find_first_of(k.set, k.pos)) << k.text << " @" << k.pos;

  // Eight bytes at a time: every length, start and match position around
  // the word edges, bytes with the high bit set and bytes one above a match
  // (the borrow of the word compare) included.
  const std::string filler = "ab\x80\xff\x0e\x01\x0b~";
  for (const std::string_view set : {"\r"sv, "\r\n"sv, " \t"sv, ":\r\n"sv, "\0\r\n"sv, "\r\n\0x"sv, "abcde"sv}) {
    // Up to three whole words and a tail of three bytes.
    for (size_t length = 0; length <= 27; ++length) {
      // With at == length nothing is planted, which leaves the filler alone.
      for (size_t at = 0; at <= length; ++at) {
        std::string text;
        // 5 and 8 share no factor, so eight steps in a row visit every filler byte.
        for (size_t i = 0; i < length; ++i) text += filler[(i * 5 + length) % filler.size()];
        if (at < length) text[at] = set.back();
        if (at + 1 < length) text[at + 1] = static_cast<char>(set.front() + 1);
        const std::string_view view(text);
        for (size_t pos = 0; pos <= length; pos += 3)
          ASSERT_EQ(FindFirstOf(view, set, pos), view.find_first_of(set, pos)) << length << " " << at << " " << pos;
        ASSERT_EQ(ContainsAnyOf(view, '\r', '\n', '\0'), view.find_first_of("\r\n\0"sv) != std::string_view::npos);
      }
    }
  }
}

// Agrees with a byte-by-byte search for every byte value at every place
// around the word edges, among neighbours that sit just above the limits
// (0x20, 0x80) and would show a wrong borrow.
TEST(SysUtils, ContainsControlByte) {
  const std::string filler = "\x20\x80\xff~a\x21\x7e\xa0";
  for (size_t length = 0; length <= 19; ++length) {
    for (size_t at = 0; at <= length; ++at) {
      // An int counter, since a byte would wrap at 255 and never end the loop.
      for (int value = 0; value < 256; ++value) {
        std::string text;
        for (size_t i = 0; i < length; ++i) text += filler[(i * 3 + length) % filler.size()];
        if (at < length) text[at] = static_cast<char>(value);
        // Bytes from 0x80 up are not control bytes, so a signed char comparison would fail here.
        const bool expected = at < length && (value < 0x20 || value == 0x7F);
        ASSERT_EQ(ContainsControlByte(text), expected) << length << " " << at << " " << value;
      }
    }
  }
}

}  // namespace
}  // namespace ky
