// What a site's configuration hands the request path once it has loaded
// its file: the compiled rewrite and anti-hot-link rules, the client
// filters, and each rule's access log in the data folder's logs/.
#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "SiteTestSupport.h"
#include "common/KyConstants.h"
#include "engine/reverse_proxy/ReverseProxyPermissions.h"
#include "platform/IniFile.h"

namespace ky::test {
namespace {

class SiteWiringTest : public SiteFolderTest {
 protected:
  std::unique_ptr<ReverseProxyPermissions> Load(const std::string& name) {
    auto site = std::make_unique<ReverseProxyPermissions>(name);
    site->LoadAll();
    return site;
  }
};

TEST_F(SiteWiringTest, FixtureRewriteAndAntiHotlinkRulesApply) {
  CopyFixture();
  auto site = Load("Shop");
  ASSERT_TRUE(site->IsURLRewriteEnabled());

  struct Case {
    const char* uri;
    bool changed;
    const char* path;
    const char* query;
  };
  const Case cases[] = {
      {"/old/a?x=1", true, "/new/a", "x=1"},
      {"/old/", true, "/new/", ""},
      {"/OLD/a", false, "", ""},      // no "NC" flag
      {"/keep/old/a", false, "", ""},  // anchored at the start
  };
  for (const Case& c : cases) {
    std::string query, path, host;
    EXPECT_EQ(site->RewriteURL("shop.example", c.uri, query, path, host), c.changed) << c.uri;
    EXPECT_EQ(host, "shop.example") << c.uri;
    if (!c.changed) continue;
    EXPECT_EQ(path, c.path) << c.uri;
    EXPECT_EQ(query, c.query) << c.uri;
  }

  bool request = true, response = true;
  site->GetHeaderRewriteState(request, response);
  EXPECT_FALSE(request);
  EXPECT_FALSE(response);

  // The fixture's own lists: "gif jpg png", whitelist "*.shop.*".
  EXPECT_TRUE(site->IsHotLinkBlocked("other.example", "PNG", "shop.example"));
  EXPECT_FALSE(site->IsHotLinkBlocked("www.shop.de", "png", "shop.example"));
  EXPECT_FALSE(site->IsHotLinkBlocked("other.example", "mp3", "shop.example"));
  EXPECT_FALSE(site->IsHotLinkBlocked("", "png", "shop.example"));
}

// The file keeps the rule texts as the administrator wrote them, lines
// that do not compile included; compiling must not change what is saved.
TEST_F(SiteWiringTest, RuleTextsSaveAsWrittenWhateverCompiles) {
  const std::string urlRules = "^([^/]+)/a(.*)$ $1/b$2 [NC]\r\nno-replacement\r\n(unclosed /x\r\n";
  const std::string requestRules = "\"^Via: .*$ Via: ky\",broken";
  {
    auto site = Load("T");
    site->SetRegExRules(true, urlRules, true);
    site->SetHeaderRewriteRules(true, requestRules, false, "");
    site->SetAntiHotlinkSettings(true, "Gif PNG", "*.a.*\r\n*.b.*");
    site->SaveAll();
  }
  const std::string first = ReadFile("Ky - T - 1.ini");
  ForgetCachedFiles();
  auto site = Load("T");
  site->SaveAll();
  EXPECT_EQ(ReadFile("Ky - T - 1.ini"), first);

  bool enabled = false, includeDomain = false, lineByLine = true;
  std::string text, request, response, whitelist;
  site->GetRegExRules(enabled, text, includeDomain);
  EXPECT_EQ(text, urlRules);
  EXPECT_TRUE(includeDomain);
  site->GetHeaderRewriteRules(enabled, request, lineByLine, response);
  EXPECT_EQ(FromCommaText(request), (std::vector<std::string>{"^Via: .*$ Via: ky", "broken"}));
  EXPECT_FALSE(lineByLine);
  site->GetAntiHotlinkSettings(enabled, text, whitelist);
  EXPECT_EQ(text, "gif png ");
  EXPECT_EQ(whitelist, "*.a.*\r\n*.b.*\r\n");

  // And what was loaded is compiled: the first line, caseless, with the host.
  std::string query, path, host;
  ASSERT_TRUE(site->RewriteURL("h.example", "/A1", query, path, host));
  EXPECT_EQ(host, "h.example");
  EXPECT_EQ(path, "b1");
}

TEST_F(SiteWiringTest, FiltersLoadedFromTheFileRefuseAndAdmit) {
  CopyFixture();
  auto site = Load("Shop");
  EXPECT_EQ(site->Filters().GetIPListMode(), 1);
  EXPECT_EQ(site->Filters().GetDomainListMode(), 0);
  const auto filters = site->Filters().GetFilterSet();
  EXPECT_FALSE(filters->NeedsCountry());
  EXPECT_TRUE(filters->NeedsHostName());

  struct Case {
    const char* address;
    std::optional<std::string_view> hostName;
    ClientVerdict verdict;
  };
  const Case cases[] = {
      {"192.168.1.7", std::nullopt, ClientVerdict::Refused},  // address list refuses at once
      {"127.0.0.2", std::nullopt, ClientVerdict::Refused},
      {"::ffff:127.0.0.9", std::nullopt, ClientVerdict::Refused},
      {"127.0.0.1", std::nullopt, ClientVerdict::Pending},  // waits for its name
      {"127.0.0.1", "www.shop.example", ClientVerdict::Admitted},
      {"127.0.0.1", "evil.example", ClientVerdict::Refused},
      {"127.0.0.1", "-", ClientVerdict::Refused},
      {"192.168.1.17", "a.shop.example", ClientVerdict::Admitted},  // 17 is not 01x
  };
  for (const Case& c : cases) {
    EXPECT_EQ(filters->CheckClientAccess(c.address, "-", c.hostName), c.verdict)
        << c.address << " " << c.hostName.value_or("<pending>");
  }

  // An administration change is a new snapshot; the one held stays as it was.
  EXPECT_TRUE(site->Filters().SetIPFilter(-1, {}));
  EXPECT_EQ(site->Filters().GetFilterSet()->CheckClientAccess("192.168.1.7", "-", "a.shop.example"),
            ClientVerdict::Admitted);
  EXPECT_EQ(filters->CheckClientAccess("192.168.1.7", "-", "a.shop.example"), ClientVerdict::Refused);
}

TEST_F(SiteWiringTest, FilterChangesReachTheFileAndLoadBack) {
  CopyFixture();
  {
    auto site = Load("Shop");
    EXPECT_TRUE(site->Filters().SetCountryFilter(0, {"LAN Subnet", "Germany"}));
    EXPECT_TRUE(site->Filters().SetIPFilter(1, {"10.0.0.x"}));  // one entry fewer than loaded
    site->SaveAll();
  }
  TMemIniFile saved(folder_ + kFixtureFile);
  EXPECT_EQ(saved.ReadString("HTTPServerData", "CountryListMode", ""), "0");
  EXPECT_EQ(saved.ReadString("HTTPServerData", "CountryListData1", ""), "Germany");
  EXPECT_EQ(saved.ReadString("HTTPServerData", "IPListCount", ""), "1");
  EXPECT_FALSE(saved.ValueExists("HTTPServerData", "IPListData1"));  // the stale entry went

  ForgetCachedFiles();
  auto site = Load("Shop");
  TStringList countries;
  site->Filters().GetCountryListData(countries);
  EXPECT_EQ(countries.CommaText(), "\"LAN Subnet\",Germany");
  const auto filters = site->Filters().GetFilterSet();
  EXPECT_TRUE(filters->NeedsCountry());
  // Loopback counts as "LAN Subnet"; a public address in another country does not pass.
  EXPECT_EQ(filters->CheckClientAccess("127.0.0.1", "-", "x.shop.example"), ClientVerdict::Admitted);
  EXPECT_EQ(filters->CheckClientAccess("8.8.8.8", "United States", "x.shop.example"), ClientVerdict::Refused);
  EXPECT_EQ(filters->CheckClientAccess("10.0.0.5", "-", "x.shop.example"), ClientVerdict::Refused);
}

TEST_F(SiteWiringTest, DamagedFilterCountsLoadBounded) {
  WriteFile("Ky - F - 1.ini",
            "[HTTPServerData]\r\nIPListMode=0\r\nIPListCount=2000000000\r\nIPListData0=10.0.0.x\r\n"
            "CountryListMode=x\r\nCountryListCount=-3\r\nDomainListMode=1\r\nDomainListCount=2\r\n");
  auto site = Load("F");
  TStringList addresses, countries, domains;
  site->Filters().GetIPListData(addresses);
  site->Filters().GetCountryListData(countries);
  site->Filters().GetDomainListData(domains);
  // As many entries as the section has keys at most; missing ones take
  // their defaults.
  EXPECT_LE(addresses.Count(), 7);
  EXPECT_EQ(addresses[0], "10.0.0.x");
  EXPECT_EQ(addresses[1], "xxx.xxx.xxx.xxx");
  EXPECT_EQ(site->Filters().GetCountryListMode(), -1);
  EXPECT_EQ(countries.Count(), 0);
  ASSERT_EQ(domains.Count(), 2);
  EXPECT_EQ(domains[1], "");
}

// A rule's log file is named after the site and the rule and sits in the
// data folder's logs/: the Pellion file of one rule, the W3C file of another.
TEST_F(SiteWiringTest, RuleLogsWriteIntoTheDataFolder) {
  WriteFile("Ky - W - 1.ini",
            "[HTTPServerData-W]\r\nDomain Count=1\r\nDomain0=http://shop.example/cart\r\n"
            "[HTTPServerData]\r\nFileLoggingEnabled=1\r\nHTTPLogMode=1\r\n"
            "[HTTPServerData-http://shop.example/cart]\r\nFileLoggingEnabled=1\r\nHTTPLogMode=2\r\n"
            "ScreenLoggingEnabled=1\r\n");
  const std::string pellion = folder_ + "logs/KyRP-W-_-==Default.log";
  const std::string w3c = folder_ + "logs/KyRP-W-http-==shop.example=cart-ELFF.log";
  {
    auto site = Load("W");
    auto fallback = site->GetURLRule(kDefaultRuleUrl, true);
    std::string matched;
    auto cart = site->FindURLRule("http://shop.example/cart/item", true, &matched, false);
    ASSERT_NE(fallback, nullptr);
    ASSERT_NE(cart, nullptr);
    ASSERT_EQ(matched, "http://shop.example/cart");
    EXPECT_EQ(fallback->RuleAccessLog().Settings()->HTTPLogFile, pellion);
    EXPECT_EQ(cart->RuleAccessLog().Settings()->HTTPLogFileELFF, w3c);

    RequestLogData data;
    data.ClientAddress = "127.0.0.1";
    data.ClientPort = "50000";
    data.ClientHostName = "-";
    data.ClientCountry = "-";
    data.LocalAddress = "127.0.0.1";
    data.Method = "GET";
    data.Path = "/cart/item";
    data.Status = "200";
    data.Version = "HTTP/1.1";
    fallback->RuleAccessLog().WriteTraceLine(data);
    cart->RuleAccessLog().WriteRequestRecord(data);
    // A closing site writes out what its logs hold.
    site->SaveAllOnClose();

    // The screen log of a rule shows what it wrote.
    EXPECT_NE(cart->RuleAccessLog().GetLogText(0).Text.find("127.0.0.1 GET /cart/item 200"), std::string::npos);
  }
  const std::string pellionText = ReadFile("logs/KyRP-W-_-==Default.log");
  EXPECT_TRUE(std::regex_match(
      pellionText, std::regex("< HTTP/1\\.1 GET: /cart/item \\[127\\.0\\.0\\.1 <- 127\\.0\\.0\\.1 - - "
                              "\\(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\)\\]\r\n")))
      << pellionText;
  // The header block written at load, then the record of the default fields.
  const std::string w3cText = ReadFile("logs/KyRP-W-http-==shop.example=cart-ELFF.log");
  EXPECT_TRUE(std::regex_match(w3cText, std::regex("#Software: Brantlow Ky Reverse Proxy\r\n"
                                                   "#Version: 1\\.0\r\n"
                                                   "#Date: [^\r\n]+\r\n"
                                                   "#Fields: time c-ip cs-method cs-uri-stem sc-status \r\n"
                                                   "\\d\\d:\\d\\d:\\d\\d 127\\.0\\.0\\.1 GET /cart/item 200 \r\n")))
      << w3cText;
  // The saved settings name the files they were written to.
  TMemIniFile saved(folder_ + "Ky - W - 1.ini");
  EXPECT_EQ(saved.ReadString("HTTPServerData-http://shop.example/cart", "HTTPLogFileELFF", ""), w3c);
}

// Connections read filters, rewrite rules and a rule's log while the
// administration side replaces them and saves the site.
TEST_F(SiteWiringTest, RequestSideRacesAdministration) {
  CopyFixture();
  auto site = Load("Shop");
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::atomic<long> requests{0};
  auto connection = [&](int id) {
    const std::string client = "127.0.0." + std::to_string(id);
    while (!stop.load() || requests.load() < 400) {
      const auto filters = site->Filters().GetFilterSet();
      filters->CheckClientAccess(client, "-", "www.shop.example");
      std::string query, path, host;
      if (site->RewriteURL("shop.example", "/old/x", query, path, host) && path != "/new/x" && path != "/v2/x") {
        ++wrong;
      }
      site->IsHotLinkBlocked("other.example", "png", "shop.example");
      std::vector<std::string> header{"Host: shop.example", "Via: 1.1 a"};
      site->RewriteHeaders(true, header);
      std::string matched;
      auto rule = site->FindURLRule("http://shop.example/cart/a", true, &matched, false);
      if (rule == nullptr) {
        ++wrong;
        continue;
      }
      RequestLogData data;
      data.ClientAddress = client;
      data.Method = "GET";
      data.Path = "/cart/a";
      data.Status = "200";
      if (rule->RuleAccessLog().GetHTTPLogMode() == 2) {
        rule->RuleAccessLog().WriteRequestRecord(data);
      } else {
        rule->RuleAccessLog().WriteTraceLine(data);
      }
      ++requests;
    }
  };
  std::vector<std::thread> connections;
  for (int i = 1; i <= 3; ++i) connections.emplace_back(connection, i);

  auto cart = site->FindURLRuleByName("http://shop.example/cart");
  ASSERT_NE(cart, nullptr);
  // Not the fixture's Windows path.
  cart->RuleAccessLog().UpdateSettings([&](AccessLogSettings& log) { log.HTTPLogFile = folder_ + "logs/cart.log"; });
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  for (int round = 0; std::chrono::steady_clock::now() < end; ++round) {
    site->Filters().SetIPFilter(round % 2, {"192.168.1.x", "127.0.0.00x"});
    site->SetRegExRules(true, round % 2 ? "^/old/(.*)$ /v2/$1" : "^/old/(.*)$ /new/$1", false);
    site->SetHeaderRewriteRules(round % 2 == 0, "^Via: (.*)$ Via: $1\\, ky", true, "");
    site->SetAntiHotlinkSettings(round % 2 == 0, "png", "*.shop.*");
    cart->RuleAccessLog().UpdateSettings([&](AccessLogSettings& log) {
      log.HTTPLogMode = 1 + round % 2;
      log.FileLoggingEnabled = true;
    });
    site->SaveAll();
  }
  stop = true;
  for (std::thread& t : connections) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GE(requests.load(), 400);
}

}  // namespace
}  // namespace ky::test
