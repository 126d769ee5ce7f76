#include "platform/Base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ky {
namespace {

// A text and what it decodes to; a text that is Base64Encode's own form of
// those bytes encodes back to itself.
TEST(Base64, DecodesTheStandardAlphabetAndEncodesWithPadding) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
    bool encodedForm;
  };
  const Case cases[] = {
      // RFC 4648 section 10
      {"", "", true},
      {"Zg==", "f", true},
      {"Zm8=", "fo", true},
      {"Zm9v", "foo", true},
      {"Zm9vYg==", "foob", true},
      {"Zm9vYmE=", "fooba", true},
      {"Zm9vYmFy", "foobar", true},
      {"AP+/7w==", "\x00\xff\xbf\xef"s, true},
      {"YWxpY2U6cGFAc3M6dzByZA==", "alice:pa@ss:w0rd", true},
      // padding optional
      {"Zg", "f", false},
      {"Zm8", "fo", false},
      {"TWE", "Ma", false},
      // not Base64
      {"Z", std::nullopt, false},
      {"Zm9vY", std::nullopt, false},
      {"TW=E", std::nullopt, false},
      {"Zg===", std::nullopt, false},
      {"Zm9v YmFy", std::nullopt, false},
      {"Zm9v\r\n", std::nullopt, false},
      {"-_8=", std::nullopt, false},  // the URL alphabet
      {"TlRMTVNTUAADAAAA*", std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Base64Decode(c.text), c.bytes) << c.text;
    if (c.encodedForm) {
      EXPECT_EQ(Base64Encode(*c.bytes), c.text) << c.text;
    }
  }
}

}  // namespace
}  // namespace ky
