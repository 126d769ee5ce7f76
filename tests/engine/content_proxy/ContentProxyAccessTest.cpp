// Client access lists and target filters of a content proxy, as the
// listener and the connections ask them, set up through the instance file
// or the administration accessors.
#include "InstanceTestSupport.h"
#include "engine/content_proxy/ContentProxyPermissions.h"

namespace ky::test {
namespace {

class ContentProxyAccessTest : public InstanceFolderTest {
 protected:
  // An instance whose file holds exactly the given section lines.
  std::unique_ptr<ContentProxyPermissions> InstanceWith(const std::string& lines) {
    WriteFile("Ky - T - 1.ini", "[CProxyServerData]\r\n" + lines);
    return LoadInstance("T");
  }
};

struct ClientCase {
  const char* keys;  // section lines, "|" for CR LF
  const char* address;
  const char* country;
  const char* hostName;
  ClientVerdict expected;
};

std::string Lines(const char* keys) {
  std::string text = keys;
  std::string out;
  for (char c : text) out += c == '|' ? std::string("\r\n") : std::string(1, c);
  return out + "\r\n";
}

TEST_F(ContentProxyAccessTest, ClientListsTable) {
  using V = ClientVerdict;
  const ClientCase cases[] = {
      // Mode 0 with no entries refuses everyone, mode 1 admits everyone, -1 is off.
      {"IPListMode=0|IPListCount=0", "192.168.1.1", "-", "-", V::Refused},
      {"IPListMode=1|IPListCount=0", "8.8.8.8", "-", "-", V::Admitted},
      {"IPListMode=-1|CountryListMode=0|CountryListCount=0", "8.8.8.8", "Germany", "-", V::Refused},
      {"IPListMode=-1|CountryListMode=1|CountryListCount=0", "8.8.8.8", "Germany", "-", V::Admitted},
      {"IPListMode=-1|DomainListMode=0|DomainListCount=0", "8.8.8.8", "-", "a.example", V::Refused},
      {"IPListMode=-1|DomainListMode=1|DomainListCount=0", "8.8.8.8", "-", "a.example", V::Admitted},
      {"IPListMode=-1|DomainListMode=-1|DomainListCount=1|DomainListData0=*", "8.8.8.8", "-", "a.example", V::Admitted},
      // Ranges compare as numbers; "x" is one wildcard digit.
      {"IPListMode=0|IPListCount=1|IPListData0=192.168.1.100-199", "192.168.1.150", "-", "-", V::Admitted},
      {"IPListMode=0|IPListCount=1|IPListData0=192.168.1.100-199", "192.168.1.199", "-", "-", V::Admitted},
      {"IPListMode=0|IPListCount=1|IPListData0=192.168.1.100-199", "192.168.1.200", "-", "-", V::Refused},
      {"IPListMode=0|IPListCount=1|IPListData0=192.168.1.100-199", "192.168.1.99", "-", "-", V::Refused},
      {"IPListMode=0|IPListCount=1|IPListData0=192.168.1.x", "192.168.1.5", "-", "-", V::Admitted},
      {"IPListMode=0|IPListCount=1|IPListData0=192.168.1.x", "192.168.1.15", "-", "-", V::Refused},
      {"IPListMode=0|IPListCount=1|IPListData0=10.0.0.1", "10.0.0.1", "-", "-", V::Admitted},
      {"IPListMode=0|IPListCount=1|IPListData0=10.0.0.01", "10.0.0.1", "-", "-", V::Admitted},
      {"IPListMode=0|IPListCount=1|IPListData0=10.0.0.001", "10.0.0.1", "-", "-", V::Admitted},
      {"IPListMode=1|IPListCount=1|IPListData0=10.0.0.1", "10.0.0.1", "-", "-", V::Refused},
      // A missing entry key loads as the pattern of every address.
      {"IPListMode=0|IPListCount=1", "203.0.113.9", "-", "-", V::Admitted},
      // A malformed client address is refused unless the list is off.
      {"IPListMode=1|IPListCount=0", "10.0.0", "-", "-", V::Refused},
      {"IPListMode=-1", "10.0.0", "-", "-", V::Admitted},
      // Private clients are "LAN Subnet" in the country list, whatever the lookup said.
      {"IPListMode=-1|CountryListMode=1|CountryListCount=1|CountryListData0=LAN Subnet", "192.168.0.7", "Germany", "-",
       V::Refused},
      {"IPListMode=-1|CountryListMode=0|CountryListCount=1|CountryListData0=LAN Subnet", "10.1.1.1", "-", "-",
       V::Admitted},
      // "-" (no country): refused in mode 0, admitted otherwise, listed or not.
      {"IPListMode=-1|CountryListMode=0|CountryListCount=1|CountryListData0=-", "8.8.8.8", "-", "-", V::Refused},
      {"IPListMode=-1|CountryListMode=1|CountryListCount=1|CountryListData0=-", "8.8.8.8", "-", "-", V::Admitted},
      {"IPListMode=-1|CountryListMode=0|CountryListCount=1|CountryListData0=germany", "8.8.8.8", "Germany", "-",
       V::Admitted},
      // Host-name masks compare labels from the right.
      {"IPListMode=-1|DomainListMode=1|DomainListCount=1|DomainListData0=example.com", "8.8.8.8", "-",
       "shop.example.com", V::Refused},
      {"IPListMode=-1|DomainListMode=1|DomainListCount=1|DomainListData0=example.com", "8.8.8.8", "-", "EXAMPLE.COM",
       V::Refused},
      {"IPListMode=-1|DomainListMode=1|DomainListCount=1|DomainListData0=example.com", "8.8.8.8", "-",
       "badexample.com", V::Admitted},
      // A missing domain entry loads empty, which names no host: it matches
      // nothing, as does a stored entry with an empty label.
      {"IPListMode=-1|DomainListMode=0|DomainListCount=1", "8.8.8.8", "-", "anything.example", V::Refused},
      {"IPListMode=-1|DomainListMode=1|DomainListCount=1|DomainListData0=a..example", "8.8.8.8", "-",
       "anything.example", V::Admitted},
      // The first list that refuses decides.
      {"IPListMode=0|IPListCount=1|IPListData0=10.x.x.x|CountryListMode=0|CountryListCount=0", "10.0.0.1", "-", "-",
       V::Refused},
  };
  for (const ClientCase& c : cases) {
    auto instance = InstanceWith(Lines(c.keys));
    EXPECT_EQ(instance->CheckClientAccess(c.address, c.country, std::string_view(c.hostName)), c.expected)
        << c.keys << " / " << c.address << " / " << c.country << " / " << c.hostName;
  }
}

TEST_F(ContentProxyAccessTest, HostNameStillBeingLookedUpIsJudgedLater) {
  auto instance = InstanceWith(Lines("IPListMode=-1|DomainListMode=1|DomainListCount=1|DomainListData0=bad.example"));
  EXPECT_TRUE(instance->NeedsHostName());
  EXPECT_EQ(instance->CheckClientAccess("8.8.8.8", "-", std::nullopt), ClientVerdict::Pending);
  EXPECT_EQ(instance->CheckClientAccess("8.8.8.8", "-", std::string_view("x.bad.example")), ClientVerdict::Refused);
}

TEST_F(ContentProxyAccessTest, AddIPListEntryValidates) {
  auto instance = InstanceWith(Lines("IPListMode=0|IPListCount=0"));
  struct Case {
    const char* pattern;
    bool accepted;
  };
  const Case cases[] = {
      {"192.168.1.1-100", true},  {"192.168.1.001-100", true}, {"192.168.1.256", false}, {"1.2.3", false},
      {"1..2.3", false},          {"1.2.3.4.5", false},        {"", false},              {"10.x.X.xxx", true},
      {"172.016-031.x.x", true},  {"1.2.3.001-", true},
  };
  for (const Case& c : cases) EXPECT_EQ(instance->AddIPListEntry(c.pattern), c.accepted) << c.pattern;
  // Equal but for the case of its wildcards: accepted, not added again.
  EXPECT_TRUE(instance->AddIPListEntry("10.X.x.XXX"));
  TStringList list;
  instance->Filters().GetIPListData(list);
  EXPECT_EQ(list.Count(), 5);
  // Countries are kept as given, twice if given twice; domains once.
  EXPECT_TRUE(instance->Filters().AddCountryListEntry("Burma"));
  EXPECT_TRUE(instance->Filters().AddCountryListEntry("Burma"));
  EXPECT_TRUE(instance->Filters().AddDomainListEntry("a.example"));
  EXPECT_FALSE(instance->Filters().AddDomainListEntry("A.EXAMPLE"));
  EXPECT_FALSE(instance->Filters().AddDomainListEntry(""));
  instance->SaveAll();
  auto reloaded = LoadInstance("T");
  TStringList countries;
  reloaded->Filters().GetCountryListData(countries);
  EXPECT_EQ(countries.Count(), 2);
}

struct TargetCase {
  const char* keys;
  const char* host;
  const char* address;
  bool allowed;
};

TEST_F(ContentProxyAccessTest, TargetFiltersTable) {
  // No country database in the test folder: every public target is "-".
  const TargetCase cases[] = {
      {"FilterDomainListMode=1|FilterDomainListCount=1|FilterDomainListData0=example.com", "example.com", "", false},
      {"FilterDomainListMode=1|FilterDomainListCount=1|FilterDomainListData0=example.com", "shop.Example.COM.", "",
       false},
      {"FilterDomainListMode=1|FilterDomainListCount=1|FilterDomainListData0=example.com", "badexample.com", "", true},
      {"FilterDomainListMode=0|FilterDomainListCount=0", "anything.example", "", false},
      {"FilterDomainListMode=-1|FilterDomainListCount=1|FilterDomainListData0=*", "anything.example", "", true},
      // A numeric target is judged by the address it connects to (the
      // connection's one form of it), however the request spelled it.
      {"FilterDomainListMode=1|FilterDomainListCount=1|FilterDomainListData0=127.0.0.1", "0127.0.0.1", "127.0.0.1",
       false},
      {"FilterDomainListMode=1|FilterDomainListCount=1|FilterDomainListData0=127.0.0.1", "::ffff:7f00:1",
       "127.0.0.1", false},
      {"FilterDomainListMode=0|FilterDomainListCount=1|FilterDomainListData0=10.0.0.5", "010.000.000.005",
       "10.0.0.5", true},
      // A name stays judged by its name.
      {"FilterDomainListMode=1|FilterDomainListCount=1|FilterDomainListData0=127.0.0.1", "loopback.example",
       "127.0.0.1", true},
      // Private and empty target addresses are "LAN Subnet".
      {"FilterCountryListMode=1|FilterCountryListCount=1|FilterCountryListData0=LAN Subnet", "intranet",
       "192.168.1.10", false},
      {"FilterCountryListMode=1|FilterCountryListCount=1|FilterCountryListData0=LAN Subnet", "intranet", "", false},
      {"FilterCountryListMode=0|FilterCountryListCount=1|FilterCountryListData0=lan subnet", "intranet", "10.0.0.9",
       true},
      // "-": refused in mode 0, allowed in mode 1 even when listed.
      {"FilterCountryListMode=0|FilterCountryListCount=1|FilterCountryListData0=-", "far.example", "203.0.113.5",
       false},
      {"FilterCountryListMode=1|FilterCountryListCount=1|FilterCountryListData0=-", "far.example", "203.0.113.5",
       true},
  };
  for (const TargetCase& c : cases) {
    auto instance = InstanceWith(Lines(c.keys));
    bool domainFlag = false, countryFlag = false;
    instance->GetTargetFiltersEnabled(domainFlag, countryFlag);
    EXPECT_EQ(instance->CheckTargetAccess(c.host, c.address, domainFlag, countryFlag), c.allowed)
        << c.keys << " / " << c.host << " / " << c.address;
  }
}

TEST_F(ContentProxyAccessTest, TargetFlagsFollowTheModes) {
  struct Case {
    const char* keys;
    bool domain;
    bool country;
  };
  const Case cases[] = {
      {"", false, false},
      {"FilterDomainListMode=0|FilterCountryListMode=-1", true, false},
      {"FilterDomainListMode=-5|FilterCountryListMode=1", false, true},
  };
  for (const Case& c : cases) {
    auto instance = InstanceWith(Lines(c.keys));
    bool domainFlag = !c.domain, countryFlag = !c.country;
    instance->GetTargetFiltersEnabled(domainFlag, countryFlag);
    EXPECT_EQ(domainFlag, c.domain) << c.keys;
    EXPECT_EQ(countryFlag, c.country) << c.keys;
  }
}

TEST_F(ContentProxyAccessTest, FilterKeywordsCopyOnlyTheTextsOfFiltersThatAreOn) {
  auto instance = InstanceWith(Lines(""));
  instance->ContentFilters().Set(ContentFilterSettings{false, true, "casino", "gore"});
  bool urlOn = true, contentOn = false;
  std::string urlWords = "mine", contentWords;
  instance->GetFilterKeywords(urlOn, contentOn, urlWords, contentWords);
  EXPECT_FALSE(urlOn);
  EXPECT_TRUE(contentOn);
  EXPECT_EQ(urlWords, "mine");
  EXPECT_EQ(contentWords, "gore");
  EXPECT_FALSE(instance->IsURLFiltered("http://casino.example/"));
  instance->ContentFilters().Set(ContentFilterSettings{true, false, ";casino", ""});
  EXPECT_FALSE(instance->IsURLFiltered("http://casino.example/"));  // a leading ";" holds no keyword
  instance->ContentFilters().Set(ContentFilterSettings{true, false, "poker;casino", ""});
  EXPECT_TRUE(instance->IsURLFiltered("http://CASINO.example/"));
}

}  // namespace
}  // namespace ky::test
