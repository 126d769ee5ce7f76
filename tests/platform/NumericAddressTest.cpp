#include "platform/NumericAddress.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace ky {
namespace {

TEST(NumericAddress, TellsAddressesFromNamesPerFamily) {
  struct Case {
    std::string text;
    bool ipv4;
    bool any;
  } cases[] = {
      // Dotted quads: four fields of 0 to 255, nothing more, nothing less.
      {"1.2.3.4", true, true},
      {"0.0.0.0", true, true},
      {"255.255.255.255", true, true},
      {"256.1.1.1", false, false},
      {"1.2.3.256", false, false},
      {"1.2.3", false, false},
      {"1.2.3.4.5", false, false},
      {"1..3.4", false, false},
      {"-1.2.3.4", false, false},
      {"0x1.2.3.4", false, false},
      {"01.2.3.4", false, false},
      {"010.0.0.1", false, false},
      {"1.2.3.4 ", false, false},
      {"1.2.3.4.", false, false},
      {".1.2.3.4", false, false},
      {"1.2.3.00", false, false},
      {"1.2.3.0255", false, false},
      {" 1.2.3.4", false, false},
      {"a.b.c.d", false, false},
      {std::string("1.2.3.4\0", 8), false, false},
      {std::string("1.2.3.4\0x", 9), false, false},
      // Names stay names.
      {"", false, false},
      {"example.com", false, false},
      {"1.2.3.4.example", false, false},
      // IPv6, bare or as a URL brackets it; brackets only around a whole address.
      {"::1", false, true},
      {"[::1]", false, true},
      {"::ffff:1.2.3.4", false, true},
      {"2001:db8::8:800:200c:417a", false, true},
      {"[1.2.3.4]", false, true},
      {"[::1", false, false},
      {"::1]", false, false},
      {"[]", false, false},
      {"[[::1]]", false, false},
      {"fe80::1%eth0", false, false},
      {"1:2:3:4:5:6:7:8:9", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsNumericAddress(c.text, AddressFamilies::kIPv4), c.ipv4) << c.text;
    EXPECT_EQ(IsNumericAddress(c.text, AddressFamilies::kIPv4OrIPv6), c.any) << c.text;
  }
}

// Dotted quads are read without the C library; every text over digits and
// dots up to eight characters must get the library's answer.
TEST(NumericAddress, DottedQuadsAgreeWithInetPton) {
  const std::string alphabet = "01259.";
  std::string text;
  auto check = [&](auto&& self, size_t length) -> void {
    if (text.size() == length) {
      unsigned char bytes[4];
      const bool library = inet_pton(AF_INET, text.c_str(), bytes) == 1;
      ASSERT_EQ(IsNumericAddress(text, AddressFamilies::kIPv4), library) << text;
      return;
    }
    for (char c : alphabet) {
      text.push_back(c);
      self(self, length);
      text.pop_back();
    }
  };
  for (size_t length = 0; length <= 8; ++length) check(check, length);
}

// Every spelling of an address that a connection reaches comes out in the
// one text the filters compare.
TEST(NumericAddress, ConnectedAddressTextIsOneFormPerAddress) {
  const std::pair<std::string, std::string> cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"0.0.0.0", "127.0.0.1"},  // Linux connects the unspecified address to loopback
      {"::ffff:127.0.0.1", "127.0.0.1"},
      {"[::ffff:7f00:1]", "127.0.0.1"},
      {"::FFFF:7F00:0001", "127.0.0.1"},
      {"::ffff:0.0.0.0", "127.0.0.1"},
      {"::", "::1"},
      {"[::1]", "::1"},
      {"2001:DB8:0::1", "2001:db8::1"},
      {"10.1.2.3", "10.1.2.3"},
      // Not numeric: left as it is.
      {"0127.0.0.1", "0127.0.0.1"},
      {"example.org", "example.org"},
      {"-", "-"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ConnectedAddressText(text), expected) << text;
}

TEST(NumericAddress, NumericHostsEndInANumber) {
  const std::pair<std::string, bool> cases[] = {
      {"127.0.0.1", true},      {"0127.0.0.1", true},   {"127.000.000.001", true}, {"2130706433", true},
      {"127.1", true},          {"0x7f.1", true},       {"1.2.3.0X7F", true},      {"::1", true},
      {"::ffff:7f00:1", true},  {"127.0.0.1.", true},   {"example.org", false},    {"localhost", false},
      {"1.2.3.4.example", false}, {"host.0x", false},   {"a.0xg1", false},         {"", false},
  };
  for (const auto& [host, numeric] : cases) EXPECT_EQ(IsNumericHost(host), numeric) << host;
}

}  // namespace
}  // namespace ky
