/*
 * Runs tables of literal byte strings through the percent-encoding functions. The first table
 * encodes each text with PercentEncode and again with AppendPercentEncoded, which must agree, and
 * decodes the result where the encoding can be undone. The second gives the same input to
 * PercentDecode and FormDecode, whose answers differ in these rows only over a plus.
 */
#include "platform/PercentEncoding.h"

#include <gtest/gtest.h>

#include <string>

namespace ky {
namespace {

using namespace std::string_literals;

// What each place leaves as it is; where "%" is escaped too, the text
// decodes back.
TEST(PercentEncoding, EachPlaceEscapesItsOwnBytes) {
  struct Case {
    PercentKept kept;
    std::string text;
    std::string encoded;
  };
  // The s suffix on the row that starts with a NUL keeps all three bytes; as a plain literal it
  // would become an empty string.
  const Case cases[] = {
      {PercentKept::kUnreserved, "", ""},
      {PercentKept::kUnreserved, "AZaz09-._~", "AZaz09-._~"},
      {PercentKept::kUnreserved, "a b+c/d?e=f&g%h", "a%20b%2Bc%2Fd%3Fe%3Df%26g%25h"},
      {PercentKept::kUnreserved, "h[]@:", "h%5B%5D%40%3A"},
      {PercentKept::kUnreserved, "\x00\x7f\xff"s, "%00%7F%FF"},
      {PercentKept::kPath, "/private/a b?x=1&y", "/private/a%20b%3Fx%3D1%26y"},
      {PercentKept::kPath, "/caf\xc3\xa9%", "/caf%C3%A9%25"},
      {PercentKept::kVisible, "/c++/a?b=%41&c#d", "/c++/a?b=%41&c#d"},
      {PercentKept::kVisible, "/a b/caf\xc3\xa9", "/a%20b/caf%C3%A9"},
      {PercentKept::kVisible, "\t\x7f", "%09%7F"},
      {PercentKept::kLogField, "Mozilla/5.0 (X11; Linux)", "Mozilla/5.0+(X11;+Linux)"},
      {PercentKept::kLogField, "a\r\nb\x01\x7f", "a%0D%0Ab%01%7F"},
      {PercentKept::kLogField, "caf\xc3\xa9 +%", "caf\xc3\xa9++%"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PercentEncode(c.text, c.kept), c.encoded) << c.text;
    std::string appended = "x";
    AppendPercentEncoded(appended, c.text, c.kept);
    EXPECT_EQ(appended, "x" + c.encoded) << c.text;
    // The other two kinds lose information: kVisible keeps "%41", which would decode to "A", and
    // kLogField writes both a blank and a plus as "+".
    if (c.kept == PercentKept::kUnreserved || c.kept == PercentKept::kPath) {
      EXPECT_EQ(PercentDecode(c.encoded), c.text) << c.encoded;
    }
  }
}

TEST(PercentEncoding, DecodesEscapesAndFormDataReadsPlusAsBlank) {
  struct Case {
    std::string text;
    std::string decoded;
    std::string formDecoded;
  };
  // In "%%41" the first "%" is followed by "%4", not two hex digits, so it stays and "%41" then
  // gives "A".
  const Case cases[] = {
      {"", "", ""},
      {"%2Fprivate%2fx", "/private/x", "/private/x"},
      {"p%26w%3D1+2", "p&w=1+2", "p&w=1 2"},
      {"al%C3%A9ce", "al\xc3\xa9" "ce", "al\xc3\xa9" "ce"},
      {"%00%7f", "\x00\x7f"s, "\x00\x7f"s},
      // a "%" without two hex digits stays
      {"a%2", "a%2", "a%2"},
      {"a%zz%", "a%zz%", "a%zz%"},
      {"%%41", "%A", "%A"},
      {"%4", "%4", "%4"},
      // decoded once: an escaped escape stays an escape
      {"%2541", "%41", "%41"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PercentDecode(c.text), c.decoded) << c.text;
    EXPECT_EQ(FormDecode(c.text), c.formDecoded) << c.text;
  }
}

}  // namespace
}  // namespace ky
