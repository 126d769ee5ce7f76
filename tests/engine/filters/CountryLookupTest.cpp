// The country lookup: every code the GeoIP library knows answers a name of
// the administration program's list (fixtures/country_names.txt) or "-".
#include "engine/filters/CountryLookup.h"

#include <GeoIP.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>

namespace ky {
namespace {

// A file that cannot be opened gives an empty set, not an error, so the tests notice it only
// through their own checks. The set folds repeated names, and blank lines are skipped, so its size
// counts distinct names.
std::set<std::string> ListedNames() {
  std::ifstream file(std::string(KY_SOURCE_DIR) + "/tests/engine/filters/fixtures/country_names.txt");
  std::set<std::string> names;
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty()) names.insert(line);
  }
  return names;
}

TEST(CountryLookupTest, EveryGeoIPCodeGivesAListedNameOrNone) {
  const std::set<std::string> names = ListedNames();
  // Stops at once when the fixture is missing or has changed, before the loop reports a failure
  // for code after code.
  ASSERT_EQ(names.size(), 243u);
  for (unsigned id = 0; id < GeoIP_num_countries(); ++id) {
    const char* code = GeoIP_code_by_id(static_cast<int>(id));
    // An assertion, not an expectation: a null pointer must not reach the lookup or the message
    // below.
    ASSERT_NE(code, nullptr) << id;
    const std::string name(CountryNameForCode(code));
    EXPECT_TRUE(name == "-" || names.count(name) == 1) << code << " -> " << name;
  }
}

// Tries all 26 * 26 = 676 upper-case pairs. Comparing whole sets works both ways: an answer
// outside the list fails, and so does a listed name that no pair gives. Codes sharing a name count
// once.
TEST(CountryLookupTest, TheCodeTableCoversExactlyTheListedNames) {
  const std::set<std::string> names = ListedNames();
  std::set<std::string> answered;
  for (char a = 'A'; a <= 'Z'; ++a) {
    for (char b = 'A'; b <= 'Z'; ++b) {
      // The braces matter: std::string{a, b} is the two letters, while std::string(a, b) would be
      // b repeated a times, 65 copies for 'A'.
      const std::string name(CountryNameForCode(std::string{a, b}));
      if (name != "-") answered.insert(name);
    }
  }
  EXPECT_EQ(answered, names);
}

TEST(CountryLookupTest, CodesAndSuccessors) {
  struct Case {
    const char* code;
    const char* name;
  };
  // Several codes may share one name, as CW, SX and BQ do. Lower-case "us" gives "-", so the case
  // of a code counts. The bytes C3 A9 are é in UTF-8.
  const Case cases[] = {
      {"RU", "Russia"},       {"KR", "Korea, South"},         {"MM", "Burma"},
      {"RE", "R\xC3\xA9union"}, {"GB", "United Kingdom"},     {"TL", "East Timor"},
      {"CW", "Netherlands Antilles"}, {"SX", "Netherlands Antilles"}, {"BQ", "Netherlands Antilles"},
      {"RS", "Yugoslavia"},   {"ME", "Yugoslavia"},           {"SS", "Sudan"},
      {"AX", "Finland"},      {"BL", "Guadeloupe"},           {"MF", "Guadeloupe"},
      {"--", "-"},            {"A1", "-"},                    {"A2", "-"},
      {"O1", "-"},            {"AP", "-"},                    {"EU", "-"},
      {"", "-"},              {"us", "-"},
  };
  for (const Case& c : cases) EXPECT_EQ(CountryNameForCode(c.code), c.name) << c.code;
}

// The prefix matches in either letter case. Text without it, or with nothing after it, comes back
// unchanged.
TEST(CountryLookupTest, UnmapIPv4Address) {
  EXPECT_EQ(UnmapIPv4Address("::ffff:1.2.3.4"), "1.2.3.4");
  EXPECT_EQ(UnmapIPv4Address("::FFFF:1.2.3.4"), "1.2.3.4");
  EXPECT_EQ(UnmapIPv4Address("::1"), "::1");
  EXPECT_EQ(UnmapIPv4Address("::ffff:"), "::ffff:");
  EXPECT_EQ(UnmapIPv4Address("1.2.3.4"), "1.2.3.4");
}

// A lookup that failed to open can still be asked, and so can a default-constructed one.
TEST(CountryLookupTest, WithoutADatabaseEveryAnswerIsNone) {
  const CountryLookup missing("/nonexistent/GeoIP.dat");
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_EQ(missing.LookUpFullName("8.8.8.8"), "-");
  EXPECT_EQ(CountryLookup().LookUpFullName("8.8.8.8"), "-");
  // A file that is no country database.
  const std::string notADatabase = std::string(KY_SOURCE_DIR) + "/tests/engine/filters/fixtures/country_names.txt";
  EXPECT_FALSE(CountryLookup(notADatabase).IsOpen());
}

TEST(CountryLookupTest, KnownAddressesOfTheInstalledDatabase) {
  const std::string path(kDefaultCountryDatabase);
  if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << "no country database at " << path;
  const CountryLookup lookup(path);
  ASSERT_TRUE(lookup.IsOpen());
  struct Case {
    const char* address;
    const char* name;
  };
  // Even an open database answers "-" for private, loopback, malformed and empty addresses.
  const Case cases[] = {
      {"10.0.0.1", "-"},   {"127.0.0.1", "-"}, {"192.168.1.1", "-"}, {"", "-"},
      {"::1", "-"},        {"2001:db8::1", "-"}, {"not an address", "-"}, {"1.2.3", "-"},
  };
  for (const Case& c : cases) EXPECT_EQ(lookup.LookUpFullName(c.address), c.name) << c.address;
  // Public addresses, also IPv4-mapped.
  const std::string google(lookup.LookUpFullName("8.8.8.8"));
  EXPECT_EQ(google, "United States");
  EXPECT_EQ(lookup.LookUpFullName("::ffff:8.8.8.8"), google);
}

// OpenCountryLookup replaces the lookup that LookUpCountry uses, so state outlives this test. A
// skip leaves the missing path set, just as the last line does.
TEST(CountryLookupTest, SharedLookupFollowsTheSetting) {
  OpenCountryLookup("/nonexistent/GeoIP.dat");
  EXPECT_EQ(LookUpCountry("8.8.8.8"), "-");
  const std::string path(kDefaultCountryDatabase);
  if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << "no country database at " << path;
  OpenCountryLookup(path);
  EXPECT_TRUE(GetCountryLookup()->IsOpen());
  EXPECT_NE(LookUpCountry("8.8.8.8"), "-");
  OpenCountryLookup("/nonexistent/GeoIP.dat");
}

}  // namespace
}  // namespace ky
