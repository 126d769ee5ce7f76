#include "common/DomainMasks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ky {
namespace {

TEST(DomainMasks, MatchDomainMask) {
  struct Case {
    std::string host, mask;
    bool result;
  } cases[] = {
      {"a.b.c", "b.c", true},
      {"A.B.C", "b.C", true},
      {"b.c", "*.b.c", true},  // "*" also matches a missing label
      {"c", "b.c", false},
      {"x.c", "b.c", false},
      {"abx.c", "ab*.c", true},
      {"xab.c", "ab*.c", false},
      {"xab.c", "*ab.c", true},
      {"xaby.c", "*ab.c", false},
      {"ab.c", "a*b*.c", true},
      {"a1b2.c", "a*b*.c", false},  // "b" is compared with the label's end
      {"a1b.c", "a*b", false},      // masks compare labels from the right
      {"ab", "a*b*", true},
      {"a", "ab*", false},
      {"a", "*ab", false},
      {"abc", "a*c", true},
      {"ac", "ab*bc", false},
      {"", "*", true},
      {"-", "*", true},
      {"", "a", false},
      {"a.b", "a.b.c", false},
      // An empty label never matches, wherever it stands.
      {"anything.at.all", "", false},
      {"h.example.com", "example.com.", false},
      {"h.example.com", "x..com", false},
      {"h.example.com", ".example.com", false},
      {"example.com.", "example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchDomainMask(c.host, c.mask), c.result) << c.host << " vs " << c.mask;
}

TEST(DomainMasks, HostFormOfDomainMask) {
  const std::string longLabel(70, 'a');
  std::string longUnicodeLabel;
  for (int i = 0; i < 70; ++i) longUnicodeLabel += "\xC3\xBC";  // "ü"
  struct Case {
    std::string mask;
    std::optional<std::string> form;
  } cases[] = {
      {"good.test", "good.test"},
      {"good.test.", "good.test"},  // a fully qualified name
      {".good.test", "good.test"},  // "this domain and below"
      {".good.test.", "good.test"},
      {"GOOD.Test", "good.test"},
      {"*.Example.*", "*.example.*"},
      {"*", "*"},
      {"bücher.test", "xn--bcher-kva.test"},
      {"BÜCHER.TEST.", "xn--bcher-kva.test"},
      {"bu\xCC\x88" "cher.test", "xn--bcher-kva.test"},  // "u" and a combining diaeresis
      {"*.bücher.test", "*.xn--bcher-kva.test"},
      {"shop*.bücher.test", "shop*.xn--bcher-kva.test"},
      {"faß.test", "xn--fa-hia.test"},  // non-transitional: "ß" stays itself
      {"xn--bcher-kva.test", "xn--bcher-kva.test"},
      {"bücher\xE3\x80\x82test", "xn--bcher-kva.test"},  // an ideographic full stop
      {longLabel + ".test", longLabel + ".test"},          // ASCII labels are taken as written
      {"", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"good..test", std::nullopt},
      {"..good.test", std::nullopt},
      {"good.test..", std::nullopt},
      {"bü*.test", std::nullopt},  // a wildcard has no ASCII form among such letters
      {"\xFF.test", std::nullopt},  // not UTF-8
      {longUnicodeLabel + ".test", std::nullopt},
      {"bücher\xE3\x80\x82\xE3\x80\x82test", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(HostFormOfDomainMask(c.mask), c.form) << c.mask;
}

// Entries as administrators write them, matched against hosts as requests
// carry them (lower-case ASCII, no trailing dot): an entry matches the
// names it stands for and no others, and one without a host form none.
TEST(DomainMasks, EntriesMatchTheNamesTheyStandFor) {
  struct Case {
    std::string entry, host;
    bool result;
  } cases[] = {
      {"good.test.", "good.test", true},
      {"good.test.", "www.good.test", true},
      {"good.test.", "other.test", false},
      {"good..test", "good.test", false},
      {"good..test", "other.test", false},
      {".good.test", "good.test", true},
      {".good.test", "a.good.test", true},
      {".good.test", "badgood.test", false},
      {"GOOD.Test", "good.test", true},
      {"bücher.test", "xn--bcher-kva.test", true},
      {"bücher.test", "www.xn--bcher-kva.test", true},
      {"bücher.test", "bucher.test", false},
      {"*.bücher.test", "a.xn--bcher-kva.test", true},
      {"*.bücher.test", "xn--bcher-kva.test", true},
      {"*.bücher.test", "a.other.test", false},
      {"bü*.test", "xn--bcher-kva.test", false},
      {"bü*.test", "other.test", false},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> form = HostFormOfDomainMask(c.entry);
    EXPECT_EQ(form.has_value() && MatchDomainMask(c.host, *form), c.result) << c.entry << " vs " << c.host;
  }
}

}  // namespace
}  // namespace ky
