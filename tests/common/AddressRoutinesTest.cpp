/*
 * Pins down the IPv4 text helpers: classification, the public and external tests, formatting,
 * interface listing, and the parsing of octet fields and ranges. Most tests walk a table and print
 * the failing input, so one bad row doesn't hide the others. The interface test depends on the
 * host it runs on and therefore checks relations between results instead of fixed addresses.
 */
#include "common/AddressRoutines.h"

#include "platform/NumericAddress.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace ky {
namespace {

TEST(AddressRoutines, ClassifiesByTheTextsBeginning) {
  struct Case {
    const char* address;
    int expected;
  } cases[] = {
      {"0.0.0.0", 0},        {"127.0.0.1", 0},       {"127.0.0.2", 5},     {"172.16.0.1", 2},
      {"172.31.255.255", 2}, {"172.15.0.1", 5},      {"172.32.0.1", 5},    {"172.5.1.1", 5},
      {"192.168.0.1", 1},    {"169.254.1.1", 3},     {"10.1.2.3", 4},      {"", 5},
      {"1.2.3.4", 5},        {"192.168", 1},         {"10.", 4},           {"172", 5},
      {"172.", 5},           {"172.1", 5},           {"172.2x.0.1", 5},    {"100.64.0.1", 5},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyIPv4Address(c.address), c.expected) << c.address;
}

TEST(AddressRoutines, PublicNeedsSevenCharacters) {
  EXPECT_TRUE(IsPublicAddress("1.2.3.4"));
  EXPECT_FALSE(IsPublicAddress("1.2.3"));
  EXPECT_FALSE(IsPublicAddress("10.0.0.1"));
  EXPECT_FALSE(IsPublicAddress("127.0.0.1"));
  EXPECT_TRUE(IsPublicAddress("127.0.0.2"));
}

TEST(AddressRoutines, ExternalMeansAPublicNumericAddress) {
  struct Case {
    const char* address;
    bool external;
  } cases[] = {
      {"1.2.3.4", true},          {"1.10.1.1", true},         {"8.8.8.8", true},
      {"172.15.255.255", true},   {"172.32.0.1", true},       {"192.169.0.1", true},
      {"100.63.255.255", true},   {"100.128.0.1", true},      {"223.255.255.254", true},
      {"0.0.0.0", false},         {"127.0.0.1", false},       {"127.1.2.3", false},
      {"10.0.0.1", false},        {"172.16.5.1", false},      {"172.20.1.1", false},
      {"172.31.255.255", false},  {"192.168.0.1", false},     {"169.254.1.1", false},
      {"100.64.0.1", false},      {"100.127.255.255", false}, {"", false},
      {"1.2.3", false},           {" 1.2.3.4", false},        {"1.2.3.4 ", false},
      {"host.example", false},    {"01.2.3.4", false},        {"1.2.3.256", false},
      {"::ffff:1.2.3.4", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsExternalAddress(c.address), c.external) << c.address;
}

TEST(AddressRoutines, FormatsNetworkOrderAddresses) {
  EXPECT_EQ(FormatIPv4Address(htonl(0xC0A80001u)), "192.168.0.1");
  EXPECT_EQ(FormatIPv4Address(htonl(0x7F000001u)), "127.0.0.1");
  // All-zero and all-one words are the same in either byte order and need no htonl.
  EXPECT_EQ(FormatIPv4Address(0), "0.0.0.0");
  EXPECT_EQ(FormatIPv4Address(0xFFFFFFFFu), "255.255.255.255");
}

TEST(AddressRoutines, LocalAddressesComeFromTheInterfaces) {
  TStringList list;
  // Shows that the call replaces the list's old content instead of appending to it.
  list.Add("stale entry");
  GetLocalIPAddresses(list);
  for (const std::string& address : list) {
    EXPECT_TRUE(IsNumericAddress(address, AddressFamilies::kIPv4)) << address;
    EXPECT_NE(address, "0.0.0.0");
  }
  EXPECT_EQ(list.IndexOf("stale entry"), -1);

  const TStringList withFallback = GetLocalIPList();
  ASSERT_FALSE(withFallback.Empty());
  // A host without usable interfaces gives an empty list here, while GetLocalIPList still offers
  // the loopback address.
  if (list.Empty()) {
    EXPECT_EQ(withFallback[0], "127.0.0.1");
  }

  std::string address = "0.0.0.0";
  if (FindPublicLocalAddress(address)) {
    EXPECT_TRUE(IsPublicAddress(address));
    EXPECT_NE(withFallback.IndexOf(address), -1);
  } else {
    // Without a public address the caller still gets one: the last of the list.
    EXPECT_EQ(address, withFallback[withFallback.Count() - 1]);
  }
}

TEST(AddressRoutines, FetchesFieldsAtDots) {
  std::string source = "10.0.0.1";
  EXPECT_EQ(FetchDotToken(source), "10");
  EXPECT_EQ(source, "0.0.1");
  source = "7";
  EXPECT_EQ(FetchDotToken(source), "7");
  EXPECT_EQ(source, "");
  source = ".5";
  EXPECT_EQ(FetchDotToken(source), "");
  EXPECT_EQ(source, "5");

  // Each call removes one field and pads it to three digits, so "1" gives "001" and both ends of
  // "10-20" are padded.
  source = "192.168.1.10-20";
  EXPECT_EQ(FetchOctet(source), "192");
  EXPECT_EQ(FetchOctet(source), "168");
  EXPECT_EQ(FetchOctet(source), "001");
  EXPECT_EQ(FetchOctet(source), "010-020");
  EXPECT_EQ(source, "");
}

TEST(AddressRoutines, SplitsAndPadsRanges) {
  std::string low, high;
  SplitOctetRange("10-20", low, high);
  EXPECT_EQ(low, "10");
  EXPECT_EQ(high, "20");
  SplitOctetRange("7", low, high);
  EXPECT_EQ(low, "7");
  EXPECT_EQ(high, "7");
  // The first dash splits; later ones stay in the upper end.
  SplitOctetRange("1-2-3", low, high);
  EXPECT_EQ(low, "1");
  EXPECT_EQ(high, "2-3");

  struct Case {
    const char* field;
    const char* padded;
  } cases[] = {
      {"5", "005"},      {"1-20", "001-020"}, {"005", "005"},   {"255", "255"},   {"1x", "01x"},
      {"1234", "1234"},  {"1-001", "1-001"},  {"10-", "010-000"}, {"", "000"},
  };
  // Padding goes by length and not by digits: "1x" becomes "01x", and an empty end becomes "000".
  for (const auto& c : cases) {
    std::string field = c.field;
    PadOctetSpec(field);
    EXPECT_EQ(field, c.padded) << c.field;
  }
}

TEST(AddressRoutines, BadOctets) {
  struct Case {
    const char* field;
    bool bad;
  } cases[] = {
      {"255", false},    {"256", true},     {"25", false},     {"", true},         {"010-020", false},
      {"010-300", true}, {"010x20", true},  {"010-", false},   {"000", false},     {"abc", true},
      {"x", true},       {"999-255", false}, {"010-2x", true}, {"0100", true},     {"010-+20", false},
      {"010-0000000255", false},             {"010-99999999999999", true},
  };
  // The upper end of a range is judged by value: 0000000255 passes, while 99999999999999, too
  // large for 32 bits, must still be found bad.
  for (const auto& c : cases) EXPECT_EQ(IsBadOctet(c.field), c.bad) << c.field;
}

}  // namespace
}  // namespace ky
