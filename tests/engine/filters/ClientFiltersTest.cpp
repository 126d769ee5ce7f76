// Client access filters: address patterns, countries, host names, modes,
// the administration accessors and the settings file.
#include "engine/filters/ClientFilters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace ky {
namespace {

// Checks who is let in by three lists, of addresses, countries and host names, each with its own
// mode: 0 admits what matches, 1 refuses what matches, and a negative mode switches the list off.
// The table tests fill a ClientFilterLists and ask one list of a ClientFilterSet built from it.
// The later tests go through ClientFilters, which validates entries, loads and saves them, and can
// be changed while other threads check clients. CheckClientAccess joins the three lists into one
// verdict, which stays Pending while only the host name is missing.
ClientFilterSet IPFilter(int32_t mode, std::vector<std::string> patterns) {
  ClientFilterLists lists;
  lists.IPListMode = mode;
  lists.IPList = std::move(patterns);
  return ClientFilterSet(std::move(lists));
}

TEST(ClientFiltersTest, AddressPatterns) {
  struct Case {
    std::vector<std::string> patterns;
    std::string address;
    bool listed;
  };
  // Each "x" stands for a digit, and a run of them also takes shorter numbers: "xx" matches 99 but
  // not 123, "xxx" matches 7. Leading zeros do not count, so "001" is 1. In a range the x is
  // lowest on the left and highest on the right: "12x-14x" runs from 120 to 149, which lets in 135
  // and leaves out 119 and 150. A range with no right end is open upwards, so "200-" takes 255.
  const Case cases[] = {
      {{"192.168.1.x"}, "192.168.1.0", true},
      {{"192.168.1.x"}, "192.168.1.9", true},
      {{"192.168.1.x"}, "192.168.1.10", false},
      {{"192.168.1.x"}, "192.168.1.15", false},
      {{"141.x.x.x"}, "141.2.3.4", true},
      {{"141.x.x.x"}, "141.12.223.34", false},
      {{"231.12.12.xx"}, "231.12.12.123", false},
      {{"231.12.12.xx"}, "231.12.12.99", true},
      {{"123.233.xxx.xxx"}, "123.233.7.255", true},
      {{"xxx.xxx.xxx.xxx"}, "0.0.0.0", true},
      {{"XXX.XXX.XXX.XXX"}, "255.255.255.255", true},
      {{"10.0.0.1"}, "10.0.0.1", true},
      {{"10.0.0.01"}, "10.0.0.1", true},
      {{"10.0.0.001"}, "10.0.0.1", true},
      {{"10.0.0.1"}, "10.0.0.10", false},
      {{"1x.0.0.1"}, "15.0.0.1", true},
      {{"1x.0.0.1"}, "115.0.0.1", false},
      // Ranges compare numerically.
      {{"10.0.0.100-199"}, "10.0.0.150", true},
      {{"10.0.0.100-199"}, "10.0.0.100", true},
      {{"10.0.0.100-199"}, "10.0.0.199", true},
      {{"10.0.0.100-199"}, "10.0.0.99", false},
      {{"10.0.0.100-199"}, "10.0.0.200", false},
      {{"192.168.1.001-020"}, "192.168.1.20", true},
      {{"192.168.1.001-020"}, "192.168.1.21", false},
      {{"123.251.12x-14x.xxx"}, "123.251.135.1", true},
      {{"123.251.12x-14x.xxx"}, "123.251.149.1", true},
      {{"123.251.12x-14x.xxx"}, "123.251.119.1", false},
      {{"123.251.12x-14x.xxx"}, "123.251.150.1", false},
      {{"10.0.0.200-"}, "10.0.0.255", true},
      {{"10.0.0.200-"}, "10.0.0.199", false},
      {{"10.0.0.050-010"}, "10.0.0.30", false},  // reversed: nothing
      {{"10.0.0.1-20"}, "10.0.0.20", true},
      {{"10.0.0.1-20"}, "10.0.0.21", false},
      {{"172.16-31.0.1"}, "172.31.0.1", true},
      {{"172.16-31.0.1"}, "172.32.0.1", false},
      // IPv4-mapped clients are judged by their IPv4 address.
      {{"127.0.0.1"}, "::ffff:127.0.0.1", true},
      {{"127.0.0.1"}, "::FFFF:127.0.0.1", true},
      {{"xxx.xxx.xxx.xxx"}, "::1", false},
      {{"xxx.xxx.xxx.xxx"}, "1.2.3", false},
      {{"xxx.xxx.xxx.xxx"}, "1.2.3.256", false},
      {{"1.2.3.4", "5.6.7.8"}, "5.6.7.8", true},
      {{}, "5.6.7.8", false},
  };
  for (const Case& c : cases) {
    const bool malformed = c.address == "1.2.3" || c.address == "1.2.3.256" || c.address == "::1";
    EXPECT_EQ(IPFilter(0, c.patterns).IPListAdmits(c.address), c.listed) << c.address;
    // Mode 1 refuses what is listed; an address that is no IPv4 is refused either way.
    EXPECT_EQ(IPFilter(1, c.patterns).IPListAdmits(c.address), !c.listed && !malformed) << c.address;
    // With the list off even a malformed address passes, since the address is not judged at all.
    EXPECT_TRUE(IPFilter(-1, c.patterns).IPListAdmits(c.address)) << c.address;
  }
}

TEST(ClientFiltersTest, AddIPListEntryValidates) {
  struct Case {
    std::string pattern;
    bool valid;
  };
  // A pattern is valid if some address can match it: "25x" covers 250 to 255 and passes, while
  // "26x" starts at 260 and fails. A plain range end over 255 fails too. There must be exactly
  // four parts, none of them empty.
  const Case cases[] = {
      {"192.168.1.x", true},      {"192.168.1.001-020", true}, {"192.168.1.2xx", true}, {"192.168.1.25x", true},
      // Ranges with ends of fewer digits, as the administration program offers them.
      {"192.168.1.26x", false},   {"192.168.1.1-20", true},    {"192.168.1.1-100", true},
      {"10.0.x.1-20", true},      {"172.16-31.0.1", true},     {"10.0.0.1-256", false},  {"10.0.0.1-2x", true},
      {"192.168.1.001-100", true}, {"192.168.1.001-", true},   {"192.168.1.001-256", false},
      {"192.168.1.256", false},   {"1.2.3", false},            {"1..2.3", false},       {"1.2.3.4.5", false},
      {"", false},                {"a.b.c.d", false},          {"xxx.xxx.xxx.xxx", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidIPListEntry(c.pattern), c.valid) << c.pattern;

  ClientFilters filters;
  EXPECT_TRUE(filters.AddIPListEntry("10.0.0.x"));
  EXPECT_TRUE(filters.AddIPListEntry("10.0.0.X"));  // already listed: true, not added
  EXPECT_TRUE(filters.AddIPListEntry("10.0.0.1-20"));
  // A refused entry leaves the list as it was, so the data read back below holds just the two
  // accepted patterns, the first in its original spelling.
  EXPECT_FALSE(filters.AddIPListEntry("10.0.0"));
  TStringList data;
  filters.GetIPListData(data);
  EXPECT_EQ(data.Items(), (std::vector<std::string>{"10.0.0.x", "10.0.0.1-20"}));
}

TEST(ClientFiltersTest, Countries) {
  struct Case {
    int32_t mode;
    std::vector<std::string> list;
    std::string country, address;
    bool admitted;
  };
  const Case cases[] = {
      {0, {"LAN Subnet"}, "-", "192.168.0.7", true},
      {0, {"LAN Subnet"}, "Germany", "8.8.8.8", false},
      {0, {"LAN Subnet"}, "Germany", "::ffff:10.1.2.3", true},
      {1, {"LAN Subnet"}, "Germany", "192.168.0.7", false},
      {1, {"Germany"}, "-", "8.8.8.8", true},
      {1, {"-"}, "-", "8.8.8.8", true},
      {0, {"-"}, "-", "8.8.8.8", false},
      {0, {"germany"}, "Germany", "8.8.8.8", true},
      {1, {"germany"}, "Germany", "8.8.8.8", false},
      {1, {"France"}, "Germany", "8.8.8.8", true},
      {0, {}, "Germany", "8.8.8.8", false},
      {1, {}, "Germany", "8.8.8.8", true},
      {-1, {}, "-", "8.8.8.8", true},
      {0, {"LAN Subnet"}, "-", "127.0.0.1", true},
      {0, {"LAN Subnet"}, "-", "172.20.0.1", true},
      {0, {"LAN Subnet"}, "-", "172.32.0.1", false},
  };
  for (const Case& c : cases) {
    ClientFilterLists lists;
    lists.CountryListMode = c.mode;
    lists.CountryList = c.list;
    EXPECT_EQ(ClientFilterSet(lists).CountryListAdmits(c.country, c.address), c.admitted)
        << c.mode << " " << c.country << " " << c.address;
  }
}

TEST(ClientFiltersTest, HostNames) {
  struct Case {
    int32_t mode;
    std::vector<std::string> list;
    std::string name;
    bool admitted;
  };
  // A mask without a wildcard covers the name itself and the names below it, but only at a dot:
  // "example.com" takes "shop.example.com" and not "badexample.com". A failed lookup matches no
  // mask, not even "*", so mode 0 refuses it and mode 1 admits it. Non-ASCII masks are compared in
  // their "xn--" form, so "bücher.example" meets "xn--bcher-kva.example".
  const Case cases[] = {
      {1, {"example.com"}, "shop.example.com", false},
      {1, {"example.com"}, "EXAMPLE.COM", false},
      {1, {"example.com"}, "badexample.com", true},
      {0, {"*.example.*"}, "a.example.org", true},
      {0, {"*.example.*"}, "a.other.org", false},
      {0, {"example.com"}, "Error : lookup failed", false},
      {1, {"*"}, "Error : lookup failed", true},
      {0, {}, "a.example", false},
      {1, {}, "a.example", true},
      // Masks are matched in the form host names have: a stored mask that
      // has none matches nothing.
      {0, {""}, "-", false},
      {1, {""}, "a.example", true},
      {0, {"a.example."}, "www.a.example", true},
      {1, {"a.example."}, "other.example", true},
      {1, {"a.example."}, "a.example", false},
      {0, {"a..example"}, "a.example", false},
      {1, {"a..example"}, "other.example", true},
      {0, {"*.Bücher.example"}, "www.xn--bcher-kva.example", true},
      {1, {"bücher.example"}, "xn--bcher-kva.example", false},
  };
  for (const Case& c : cases) {
    ClientFilterLists lists;
    lists.DomainListMode = c.mode;
    lists.DomainList = c.list;
    EXPECT_EQ(ClientFilterSet(lists).DomainListAdmits(c.name), c.admitted) << c.mode << " " << c.name;
  }
}

TEST(ClientFiltersTest, VerdictOrderAndPendingLookup) {
  ClientFilterLists lists;
  // With default lists nothing depends on the host name, so a missing name does not hold up the
  // verdict.
  EXPECT_EQ(ClientFilterSet(lists).CheckClientAccess("203.0.113.5", "-", std::nullopt), ClientVerdict::Admitted);
  EXPECT_FALSE(ClientFilterSet(lists).NeedsCountry());
  EXPECT_FALSE(ClientFilterSet(lists).NeedsHostName());

  lists.DomainListMode = 0;
  lists.DomainList = {"*.trusted.example"};
  const ClientFilterSet named(lists);
  EXPECT_TRUE(named.NeedsHostName());
  // Still looking up: judged when the lookup ends, not refused.
  EXPECT_EQ(named.CheckClientAccess("203.0.113.5", "-", std::nullopt), ClientVerdict::Pending);
  EXPECT_EQ(named.CheckClientAccess("203.0.113.5", "-", "a.trusted.example"), ClientVerdict::Admitted);
  // Only std::nullopt means that the lookup is still running. "-" is a finished answer that
  // matches no mask here, so mode 0 refuses at once.
  EXPECT_EQ(named.CheckClientAccess("203.0.113.5", "-", "-"), ClientVerdict::Refused);

  // An address or country refusal decides without waiting for the name.
  lists.IPListMode = 1;
  // The host name list set above stays active, so without this address match the verdict would be
  // Pending.
  lists.IPList = {"203.0.113.x"};
  EXPECT_EQ(ClientFilterSet(lists).CheckClientAccess("203.0.113.5", "-", std::nullopt), ClientVerdict::Refused);
  // The address no longer matches and passes, which leaves the refusal to the country list:
  // "Germany" is not in {"France"}.
  lists.IPList = {"198.51.100.x"};
  lists.CountryListMode = 0;
  lists.CountryList = {"France"};
  EXPECT_EQ(ClientFilterSet(lists).CheckClientAccess("203.0.113.5", "Germany", std::nullopt),
            ClientVerdict::Refused);
  // Address and country both pass now, so the name is the one thing left to wait for.
  EXPECT_EQ(ClientFilterSet(lists).CheckClientAccess("203.0.113.5", "France", std::nullopt),
            ClientVerdict::Pending);
}

TEST(ClientFiltersTest, ModesWithEmptyAndDefaultLists) {
  ClientFilters filters;
  // Mode 0 with nothing listed admits nobody.
  filters.SetIPListMode(0);
  EXPECT_EQ(filters.CheckClientAccess("1.2.3.4", "-", "h"), ClientVerdict::Refused);
  EXPECT_TRUE(filters.AddIPListEntry(std::string(kDefaultIPListEntry)));
  EXPECT_EQ(filters.CheckClientAccess("1.2.3.4", "-", "h"), ClientVerdict::Admitted);
  // The default entry lets IPv4 clients in, but "::1" has no IPv4 form and stays refused in mode
  // 0.
  EXPECT_EQ(filters.CheckClientAccess("::1", "-", "h"), ClientVerdict::Refused);
  // A negative mode other than -1 switches the list off as well.
  filters.SetIPListMode(-5);
  EXPECT_EQ(filters.CheckClientAccess("::1", "-", "h"), ClientVerdict::Admitted);
}

TEST(ClientFiltersTest, AdministrationLists) {
  ClientFilters filters;
  EXPECT_TRUE(filters.AddCountryListEntry("Germany"));
  // Repeats are handled differently by each list: a country is stored twice, a host mask is
  // refused with false, and an address pattern returns true without being added again.
  EXPECT_TRUE(filters.AddCountryListEntry("Germany"));
  EXPECT_TRUE(filters.AddDomainListEntry("a.example"));
  EXPECT_FALSE(filters.AddDomainListEntry("A.EXAMPLE"));
  EXPECT_FALSE(filters.AddDomainListEntry(""));
  EXPECT_FALSE(filters.AddDomainListEntry("a..example"));
  // A label mixing a wildcard with non-ASCII letters is refused, though "bücher.example" without a
  // wildcard is accepted further down.
  EXPECT_FALSE(filters.AddDomainListEntry("bü*.example"));
  TStringList countries, domains;
  filters.GetCountryListData(countries);
  filters.GetDomainListData(domains);
  EXPECT_EQ(countries.Items(), (std::vector<std::string>{"Germany", "Germany"}));
  EXPECT_EQ(domains.Items(), std::vector<std::string>{"a.example"});

  // False reports the dropped "bad", but the mode and the valid patterns still take effect. The
  // repeat "10.0.0.X" is left out too; on its own it would not make the result false.
  EXPECT_FALSE(filters.SetIPFilter(1, {"10.0.0.x", "bad", "10.0.0.X", "11.0.0.1"}));
  EXPECT_EQ(filters.GetIPListMode(), 1);
  EXPECT_EQ(filters.GetLists().IPList, (std::vector<std::string>{"10.0.0.x", "11.0.0.1"}));
  EXPECT_EQ(filters.CheckClientAccess("10.0.0.3", "-", "h"), ClientVerdict::Refused);
  filters.ClearIPList();
  EXPECT_EQ(filters.CheckClientAccess("10.0.0.3", "-", "h"), ClientVerdict::Admitted);
  EXPECT_TRUE(filters.SetCountryFilter(0, {"France", "France"}));
  EXPECT_EQ(filters.GetCountryListMode(), 0);
  EXPECT_EQ(filters.GetLists().CountryList.size(), 2u);
  EXPECT_TRUE(filters.SetDomainFilter(1, {"x.example"}));
  EXPECT_EQ(filters.GetDomainListMode(), 1);
  // Masks that name no host and repeated ones (ignoring case) are left
  // out, and said so; the others are kept as written.
  EXPECT_FALSE(
      filters.SetDomainFilter(0, {"A.example", "", "a.EXAMPLE", "b..example", "b.example.", "bücher.example"}));
  EXPECT_EQ(filters.GetLists().DomainList, (std::vector<std::string>{"A.example", "b.example.", "bücher.example"}));
  // Unlike a repeated address pattern, a repeated mask alone is enough for false, and the first
  // spelling is the one kept.
  EXPECT_FALSE(filters.SetDomainFilter(0, {"c.example", "C.example"}));
  EXPECT_EQ(filters.GetLists().DomainList, std::vector<std::string>{"c.example"});
}

// An administrator's list of hundreds of thousands of entries is set in
// one pass (a search for repeats in the list so far would not end).
TEST(ClientFiltersTest, LargeListsAreSetWhole) {
  std::vector<std::string> addresses, masks;
  for (int i = 0; i < 300000; ++i) {
    addresses.push_back("10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
                        std::to_string(i % 256));
    masks.push_back("host" + std::to_string(i) + ".example");
  }
  // Repeats the entry made for i = 0, so 300001 patterns go in and 300000 must remain, with true
  // returned.
  addresses.push_back("10.0.0.0");
  ClientFilters filters;
  EXPECT_TRUE(filters.SetIPFilter(1, addresses));
  EXPECT_EQ(filters.GetLists().IPList.size(), 300000u);
  EXPECT_TRUE(filters.SetDomainFilter(1, masks));
  EXPECT_EQ(filters.GetLists().DomainList.size(), 300000u);
  EXPECT_EQ(filters.CheckClientAccess("10.4.147.223", "-", "h"), ClientVerdict::Refused);
}

TEST(ClientFiltersTest, SettingsFile) {
  TMemIniFile ini;
  // The count decides how many entries are read, not the keys present. IPListData3,
  // CountryListData1 and DomainListData0 are absent on purpose to show what each list puts in a
  // gap.
  ini.LoadFromText(
      "[HTTPServerData]\r\n"
      "IPListMode=1\r\nIPListCount=5\r\n"
      "IPListData0=10.0.0.x\r\nIPListData1=11.0.0.x\r\nIPListData2=12.0.0.x\r\nIPListData4=14.0.0.x\r\n"
      "CountryListMode=oops\r\nCountryListCount=2\r\nCountryListData0=France\r\n"
      "DomainListMode=0\r\nDomainListCount=1\r\n");
  ClientFilters filters;
  filters.LoadIPList(ini, "HTTPServerData");
  filters.LoadCountryList(ini, "HTTPServerData");
  filters.LoadDomainList(ini, "HTTPServerData");
  ClientFilterLists lists = filters.GetLists();
  EXPECT_EQ(lists.IPListMode, 1);
  EXPECT_EQ(lists.IPList,
            (std::vector<std::string>{"10.0.0.x", "11.0.0.x", "12.0.0.x", "xxx.xxx.xxx.xxx", "14.0.0.x"}));
  // A mode that is no number loads as -1, which switches the country list off.
  EXPECT_EQ(lists.CountryListMode, -1);
  EXPECT_EQ(lists.CountryList, (std::vector<std::string>{"France", ""}));
  // The gap becomes an empty mask, which matches no host.
  EXPECT_EQ(lists.DomainList, std::vector<std::string>{""});
  // The missing entry loaded as "xxx.xxx.xxx.xxx" matches every client.
  EXPECT_EQ(filters.CheckClientAccess("99.1.2.3", "-", "h"), ClientVerdict::Refused);

  // Two entries replace five, so saving has to remove the higher numbered keys as well as write
  // the new ones.
  EXPECT_TRUE(filters.SetIPFilter(1, {"1.1.1.1", "2.2.2.2"}));
  filters.SaveIPList(ini, "HTTPServerData");
  EXPECT_EQ(ini.ReadString("HTTPServerData", "IPListCount", ""), "2");
  EXPECT_EQ(ini.ReadString("HTTPServerData", "IPListData1", ""), "2.2.2.2");
  for (const char* stale : {"IPListData2", "IPListData3", "IPListData4"}) {
    EXPECT_FALSE(ini.ValueExists("HTTPServerData", stale)) << stale;
  }
  filters.SaveCountryList(ini, "HTTPServerData");
  // The loaded value is what gets written, so "oops" is replaced by "-1" in the settings.
  EXPECT_EQ(ini.ReadString("HTTPServerData", "CountryListMode", ""), "-1");
  // The blank entry from the gap counts too, and the number of entries survives the save.
  EXPECT_EQ(ini.ReadString("HTTPServerData", "CountryListCount", ""), "2");

  ClientFilters reloaded;
  reloaded.LoadIPList(ini, "HTTPServerData");
  EXPECT_EQ(reloaded.GetLists().IPList, (std::vector<std::string>{"1.1.1.1", "2.2.2.2"}));
}

// The checks read while the administration side replaces the lists (run
// under ThreadSanitizer too).
TEST(ClientFiltersTest, ReplaceWhileChecking) {
  ClientFilters filters;
  filters.SetIPFilter(1, {"10.0.0.x"});
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        ++reads;
        // Every published state refuses 10.0.0.1 and admits 20.0.0.1.
        if (filters.CheckClientAccess("10.0.0.1", "-", "h") != ClientVerdict::Refused) ++bad;
        if (filters.CheckClientAccess("20.0.0.1", "-", "h") != ClientVerdict::Admitted) ++bad;
      }
    });
  }
  // Runs for at least 300 replacements and until 2000 checks have begun, so that slowly starting
  // threads still overlap with the changes.
  for (int i = 0; i < 300 || reads.load() < 2000; ++i) {
    filters.SetIPFilter(i % 2 ? 1 : 0, {i % 2 ? "10.0.0.x" : "20.0.0.x"});
  }
  // The readers loop until they see this, so it has to be set before the joins or those would not
  // return.
  stop = true;
  // The threads use the filters and counters of this function by reference, so they must end
  // before it does, and the count is final only then.
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace ky
