// The instance file of a content proxy: a file holding every group's keys
// loads into every group, saves back stably, stays readable by other ini
// readers, and a file without keys gives the defaults and the safe client
// address list.
#include <sys/stat.h>

#include "InstanceTestSupport.h"
#include "engine/content_proxy/ContentProxyPermissions.h"
#include "engine/log/AccessLog.h"
#include "platform/IniFile.h"

namespace ky::test {
namespace {

// Adds nothing to the fixture class it derives from; the type of its own gives these tests their
// own suite name, and a helper that just this suite needs can go here.
class ContentProxyConfigFileTest : public InstanceFolderTest {};

// Takes the items out as a plain vector, so a single EXPECT_EQ checks values, count and order
// together and prints both sides when they differ.
std::vector<std::string> Entries(const TStringList& list) { return list.Items(); }

TEST_F(ContentProxyConfigFileTest, FixtureFileLoadsEveryGroup) {
  // The copy has to come before LoadInstance, because the expected values below are those of the
  // copied file and not the defaults that the Fresh tests check.
  CopyFixture();
  auto office = LoadInstance("Office");

  // Client lists.
  EXPECT_FALSE(office->UsesDefaultClientList());
  EXPECT_EQ(office->Filters().GetIPListMode(), 0);
  TStringList ips, countries, domains;
  office->Filters().GetIPListData(ips);
  office->Filters().GetCountryListData(countries);
  office->Filters().GetDomainListData(domains);
  EXPECT_EQ(Entries(ips), (std::vector<std::string>{"192.168.1.100-199", "10.0.0.x", "127.0.0.1"}));
  EXPECT_EQ(office->Filters().GetCountryListMode(), 1);
  // "Korea, South" holds a comma and a space, so a country entry has to be read as one whole value
  // and not split like a comma-separated list.
  EXPECT_EQ(Entries(countries), (std::vector<std::string>{"Korea, South", "Burma"}));
  EXPECT_EQ(office->Filters().GetDomainListMode(), 1);
  EXPECT_EQ(Entries(domains), (std::vector<std::string>{"*.blocked.example"}));
  // Passes all three client lists: 150 lies in 100-199 of the mode 0 address list, "-" is admitted
  // by a country list in mode 1, and the name does not match the one domain mask.
  EXPECT_EQ(office->CheckClientAccess("192.168.1.150", "-", "pc.office.example"), ClientVerdict::Admitted);
  // Same address and country as above, so the host name alone turns the verdict: it matches
  // *.blocked.example, and a list in mode 1 refuses what it names.
  EXPECT_EQ(office->CheckClientAccess("192.168.1.150", "-", "pc.blocked.example"), ClientVerdict::Refused);
  EXPECT_EQ(office->CheckClientAccess("8.8.8.8", "United States", "dns.google"), ClientVerdict::Refused);

  // Target lists and keyword filters.
  bool domainFlag = false, countryFlag = false;
  // Both flags start false, so the true values expected below have to come from this call.
  office->GetTargetFiltersEnabled(domainFlag, countryFlag);
  EXPECT_TRUE(domainFlag);
  EXPECT_TRUE(countryFlag);
  TStringList targetCountries, targetDomains;
  office->TargetFilters().GetCountryListData(targetCountries);
  office->TargetFilters().GetDomainListData(targetDomains);
  EXPECT_EQ(Entries(targetCountries), (std::vector<std::string>{"Yugoslavia"}));
  EXPECT_EQ(targetDomains.Count(), 4);
  EXPECT_FALSE(office->MatchTargetDomain("tracker7.example.org"));
  // Copies the whole settings struct, so the four values below belong to one state of the settings
  // and do not depend on how long the result of Get stays valid.
  const ContentFilterSettings filters = *office->ContentFilters().Get();
  const bool urlOn = filters.URLFilterEnabled, contentOn = filters.ContentFilterEnabled;
  const std::string urlWords = filters.URLFilterKeywords, contentWords = filters.ContentFilterKeywords;
  EXPECT_TRUE(urlOn);  // written as "2"
  EXPECT_FALSE(contentOn);
  EXPECT_EQ(urlWords, "casino;poker");
  EXPECT_EQ(contentWords, "violence;gore");
  // The keyword is stored as "poker" and the URL has "Poker" in its path: a match ignores case and
  // is not limited to the host.
  EXPECT_TRUE(office->IsURLFiltered("http://www.example.net/Poker/table"));

  // Compression, cache exceptions, error answers, keep-alive.
  int64_t minSize = 0, maxSize = 0;
  minSize = office->Compression().Get()->MinSize;
  maxSize = office->Compression().Get()->MaxSize;
  EXPECT_EQ(minSize, 2048);
  EXPECT_EQ(maxSize, 4096 * 1024);
  // The fixture's line "text/html text/css*9" gives one level to two types, so css answers "9"
  // here and html does too after a save. The upper-case query shows that type names are compared
  // without case.
  EXPECT_EQ(office->Compression().Get()->LevelOf("TEXT/CSS"), "9");
  EXPECT_EQ(office->Compression().Get()->LevelOf("application/json"), "5");
  EXPECT_EQ(office->Compression().Get()->LevelOf("text/plain"), "0");
  // The trailing space is part of the expected text; the accessor hands the list back untrimmed.
  EXPECT_EQ(office->GetCacheExceptions(), "php asp cgi ");
  EXPECT_TRUE(office->IsCacheException("PHP"));
  EXPECT_EQ(office->ErrorPages().Get()->Error401, "");
  // The error answers of a named instance come from its own section, here CProxyServerData-Office,
  // and not from the section that holds the other keys.
  EXPECT_EQ(office->ErrorPages().Get()->Error403, "/srv/ky/pages/403.html");
  EXPECT_EQ(office->ErrorPages().Get()->Error407, "/srv/ky/pages/407.html");
  bool keepAlive = false;
  int32_t keepAliveTimeout = 0, requestTimeout = 0;
  keepAlive = office->GetKeepAlive()->KeepAliveEnabled;
  keepAliveTimeout = office->GetKeepAlive()->KeepAliveTimeout;
  requestTimeout = office->GetKeepAlive()->RequestTimeout;
  EXPECT_TRUE(keepAlive);
  EXPECT_EQ(keepAliveTimeout, 60);
  EXPECT_EQ(requestTimeout, 120);

  // Users, authentication, limits.
  EXPECT_EQ(office->GetAuthType(), 1);  // AuthType wins over AuthRequired
  EXPECT_EQ(office->Users().Names(), "alice,bob");
  // The name is matched without case. The password holds a "*", the same character that follows
  // the name in the stored user data, so this also shows that reading the entry does not cut the
  // password there.
  EXPECT_TRUE(office->Users().Check("ALICE", "p@ss*word"));
  EXPECT_TRUE(office->Users().Check("bob", "secret"));
  EXPECT_EQ(office->Limits().Get()->Bandwidth, 512);
  EXPECT_EQ(office->Limits().Get()->ULBWLimit, 64);
  EXPECT_EQ(office->Limits().Get()->DLBWLimit, 128);
  EXPECT_EQ(office->Limits().Get()->ConnectionsPerIP, 4);

  // Log settings.
  EXPECT_EQ(office->GetAccessLog().GetHTTPLogMode(), 2);
  EXPECT_FALSE(office->GetAccessLog().Settings()->FileLoggingEnabled);
  EXPECT_TRUE(office->GetAccessLog().Settings()->ScreenLoggingEnabled);
  EXPECT_EQ(office->GetAccessLog().Settings()->HTTPLogFile, "/var/log/ky/office.log");
  EXPECT_EQ(office->GetAccessLog().Settings()->HTTPLogFileELFF, "/var/log/ky/office-ELFF.log");
  EXPECT_EQ(office->GetAccessLog().Settings()->LogFileRotationDay, 7);
  EXPECT_EQ(office->GetAccessLog().Settings()->LogCounter, "2009-11-05-14-03-09");
  // The 22 log field switches in order, joined by commas. The position in the text is what
  // identifies a field, so adding or moving one changes this string and the default one in the
  // Fresh test.
  EXPECT_EQ(office->GetAccessLog().GetLogFields(),
            "true,true,true,false,true,false,false,false,false,true,true,true,true,false,false,false,true,false,"
            "false,true,false,false");
  // Mode 2: the W3C header block reached the screen log at load.
  EXPECT_NE(office->GetAccessLog().GetLogText(0).Text.find("#Software: Brantlow Ky Content Proxy"), std::string::npos);
}

// Compares the first save with the second, not with the fixture, because the first save may
// rewrite values into their normal form, such as "2" into "1". From then on a load and save must
// change nothing.
TEST_F(ContentProxyConfigFileTest, LoadSaveLoadIsByteStable) {
  CopyFixture();
  // The instance is a temporary that is destroyed at the end of this statement, so the later loads
  // cannot lean on its state.
  LoadInstance("Office")->SaveAll();
  const std::string first = ReadFile(kOfficeFile);
  LoadInstance("Office")->SaveAll();
  const std::string second = ReadFile(kOfficeFile);
  EXPECT_EQ(first, second);
  // Written with CR LF, and the listener's own keys kept.
  EXPECT_NE(first.find("\r\nPort=8080\r\n"), std::string::npos);
  // An empty line between CR LF lines reads "\r\n\r\n", which does not contain "\n\n". A hit would
  // therefore mean that a line was ended by a bare LF.
  EXPECT_EQ(first.find("\n\n"), std::string::npos);
  // "2" comes back as "1"; AuthRequired is never written but stays.
  EXPECT_NE(first.find("\r\nURLFilterEnabled=1\r\n"), std::string::npos);
  EXPECT_NE(first.find("\r\nAuthRequired=1\r\n"), std::string::npos);
  // The saved file loads into the same values.
  auto again = LoadInstance("Office");
  EXPECT_TRUE(again->Users().Check("alice", "p@ss*word"));
  EXPECT_EQ(again->Compression().Get()->LevelOf("text/html"), "9");
  TStringList targetDomains;
  again->TargetFilters().GetDomainListData(targetDomains);
  EXPECT_EQ(targetDomains.Count(), 4);
}

TEST_F(ContentProxyConfigFileTest, PythonConfigParserReadsTheFixtureAndTheSavedFile) {
  CopyFixture();
  // The parser is set to change as little as possible: optionxform = str keeps the case of keys,
  // which are lower-cased by default, interpolation=None leaves "%" alone, strict=False accepts
  // repeated keys, and latin-1 can decode any byte. A failed assert ends the script before it
  // prints OK, so comparing the output covers all the asserts.
  const std::string script =
      "import configparser, sys\n"
      "p = configparser.RawConfigParser(strict=False, interpolation=None)\n"
      "p.optionxform = str\n"
      "p.read(sys.argv[1], encoding=\"latin-1\")\n"
      "s = p[\"CProxyServerData\"]\n"
      "assert s[\"IPListData0\"] == \"192.168.1.100-199\", s[\"IPListData0\"]\n"
      "assert s[\"FilterDomainListCount\"] == \"4\"\n"
      "assert s[\"Compression Type 0\"] == \"text/html text/css*9\"\n"
      "assert s[\"LogField 21\"] == \"0\"\n"
      "assert s[\"Keep-Alive Timeout\"] == \"60\"\n"
      "assert s[\"AuthUserData\"].startswith(\"alice*\")\n"
      "assert \"p@ss\" not in s[\"AuthUserData\"]\n"
      "assert p[\"CProxyServerData-Office\"][\"WebServerError404Answer\"] == \"/srv/ky/pages/404.html\"\n"
      "print(\"OK\")\n";
  EXPECT_EQ(RunPython(script, folder_ + kOfficeFile), "OK\n");
  // The same script runs again after a save, so what the writer produces must meet the same
  // asserts as the fixture, among them that the password is not readable in the user data.
  LoadInstance("Office")->SaveAll();
  EXPECT_EQ(RunPython(script, folder_ + kOfficeFile), "OK\n");
}

TEST_F(ContentProxyConfigFileTest, FileWithoutSettingsGivesTheDefaults) {
  // The test writes no settings for this instance, so the values checked below are the built-in
  // defaults.
  auto fresh = LoadInstance("Fresh");
  EXPECT_EQ(fresh->GetAccessLog().GetHTTPLogMode(), 0);
  EXPECT_FALSE(fresh->GetAccessLog().Settings()->ScreenLoggingEnabled);
  EXPECT_FALSE(fresh->GetAccessLog().Settings()->FileLoggingEnabled);
  // The instance name appears twice in the default log name. The two places differ once the name
  // holds a star, as the test for "a*b" shows.
  EXPECT_EQ(fresh->GetAccessLog().Settings()->HTTPLogFile, folder_ + "logs/KyRP-Fresh-Fresh.log");
  EXPECT_EQ(fresh->GetAccessLog().Settings()->HTTPLogFileELFF, folder_ + "logs/KyRP-Fresh-Fresh-ELFF.log");
  EXPECT_EQ(fresh->GetAccessLog().Settings()->LogFileRotationDay, 0);
  EXPECT_EQ(fresh->GetAccessLog().Settings()->LogFileRotationHour, 0);
  EXPECT_EQ(fresh->GetAccessLog().GetLogFields(),
            "false,true,true,false,false,false,false,false,false,true,true,false,true,false,false,false,false,"
            "false,false,false,false,false");
  EXPECT_EQ(fresh->GetAuthType(), 0);
  EXPECT_EQ(fresh->Users().Names(), "");
  // The variables start with values other than the expected ones, so a read that did not happen
  // would fail the checks.
  bool keepAlive = false;
  int32_t keepAliveTimeout = 0, requestTimeout = 0;
  keepAlive = fresh->GetKeepAlive()->KeepAliveEnabled;
  keepAliveTimeout = fresh->GetKeepAlive()->KeepAliveTimeout;
  requestTimeout = fresh->GetKeepAlive()->RequestTimeout;
  EXPECT_TRUE(keepAlive);
  EXPECT_EQ(keepAliveTimeout, 300);
  EXPECT_EQ(requestTimeout, 180);
  EXPECT_EQ(fresh->Limits().Get()->Bandwidth, 0);
  EXPECT_EQ(fresh->Limits().Get()->ULBWLimit, 0);
  EXPECT_EQ(fresh->Limits().Get()->DLBWLimit, 0);
  EXPECT_EQ(fresh->Limits().Get()->ConnectionsPerIP, 0);
  EXPECT_EQ(fresh->Compression().Get()->LevelOf("text/html"), "8");  // the built-in lines
  int64_t minSize = 0, maxSize = 0;
  minSize = fresh->Compression().Get()->MinSize;
  maxSize = fresh->Compression().Get()->MaxSize;
  EXPECT_EQ(minSize, 1024);
  EXPECT_EQ(maxSize, 2 * 1048576);
  // -1 means off, so without settings neither target list restricts where clients may connect.
  EXPECT_EQ(fresh->TargetFilters().GetCountryListMode(), -1);
  EXPECT_EQ(fresh->TargetFilters().GetDomainListMode(), -1);
  // The logs folder is made at every load, also without a log.
  EXPECT_TRUE(std::filesystem::is_directory(folder_ + "logs"));
}

// Without an AuthType key the older switch decides: 1 gives type 3 and 0 gives type 0. When both
// keys are there AuthType wins, as the fixture test checks.
TEST_F(ContentProxyConfigFileTest, AuthRequiredChoosesTheDefaultAuthType) {
  WriteFile("Ky - Old - 1.ini", "[CProxyServerData]\r\nAuthRequired=1\r\n");
  EXPECT_EQ(LoadInstance("Old")->GetAuthType(), 3);
  // Rewrites the same file, so the second load has to pick up the new text and not a value
  // remembered from the first load.
  WriteFile("Ky - Old - 1.ini", "[CProxyServerData]\r\nAuthRequired=0\r\n");
  EXPECT_EQ(LoadInstance("Old")->GetAuthType(), 0);
}

// The loaded path keeps the star in its first part and has "_" in the second: KyRP-a*b-a_b. Saving
// replaces the star in the first part too, so the file holds KyRP-a_b-a_b while the instance's own
// file name keeps its star.
TEST_F(ContentProxyConfigFileTest, StarInTheInstanceNameOfTheLogPaths) {
  auto starred = LoadInstance("a*b");
  EXPECT_EQ(starred->GetAccessLog().Settings()->HTTPLogFile, folder_ + "logs/KyRP-a*b-a_b.log");
  starred->SaveAll();
  FreeIniFiles();
  // A reader separate from the instance shows the text that was stored, which here differs from
  // the value the instance held.
  TMemIniFile ini(folder_ + "Ky - a*b - 1.ini");
  EXPECT_EQ(ini.ReadString(kCProxyServerDataSection, "HTTPLogFile", ""), folder_ + "logs/KyRP-a_b-a_b.log");
}

TEST_F(ContentProxyConfigFileTest, ErrorAnswersOfTheDefaultInstanceLiveInTheSharedSection) {
  EXPECT_EQ(ContentProxyErrorPageSection("Default"), "CProxyServerData");
  // The default instance is also recognised in its "*://" form and in capitals; any miss here
  // would send its error answers to a section of their own.
  EXPECT_EQ(ContentProxyErrorPageSection("*://DEFAULT"), "CProxyServerData");
  EXPECT_EQ(ContentProxyErrorPageSection("Shop"), "CProxyServerData-Shop");
  auto shop = LoadInstance("Shop");
  shop->ErrorPages().Update([&](ErrorPageSettings& p) { p.Error403 = "/srv/403.html"; });
  shop->SaveAll();
  FreeIniFiles();
  TMemIniFile ini(folder_ + "Ky - Shop - 1.ini");
  EXPECT_EQ(ini.ReadString("CProxyServerData-Shop", "WebServerError403Answer", ""), "/srv/403.html");
  // Looks at the shared section as well, since writing the answer to both places would pass the
  // check above.
  EXPECT_FALSE(ini.ValueExists("CProxyServerData", "WebServerError403Answer"));
}

// ---- the safe default of an instance without a stored address list ----

TEST_F(ContentProxyConfigFileTest, NoStoredAddressListAdmitsOnlyLocalClients) {
  // Capturing has to start before the load, because the warning is written while the instance
  // loads.
  testing::internal::CaptureStderr();
  auto fresh = LoadInstance("Fresh");
  const std::string stderrText = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(fresh->UsesDefaultClientList());
  EXPECT_NE(stderrText.find("only loopback and private (RFC 1918) clients are admitted"), std::string::npos);

  struct Case {
    const char* address;
    bool admitted;
  };
  const Case cases[] = {
      {"127.0.0.1", true},     {"127.5.6.7", true},      {"10.0.0.1", true},         {"10.255.255.255", true},
      {"172.16.0.1", true},    {"172.31.255.254", true}, {"192.168.0.7", true},      {"::ffff:192.168.1.2", true},
      {"172.15.255.255", false}, {"172.32.0.1", false},  {"192.169.0.1", false},     {"8.8.8.8", false},
      {"100.64.0.1", false},   {"169.254.1.1", false},   {"11.0.0.1", false},        {"not an address", false},
  };
  for (const Case& c : cases) {
    // The host name is passed as not yet known, and the verdict must be final all the same:
    // Pending would fail either kind of case.
    EXPECT_EQ(fresh->CheckClientAccess(c.address, "-", std::nullopt),
              c.admitted ? ClientVerdict::Admitted : ClientVerdict::Refused)
        << c.address;
  }

  // Saving keeps the default a default: no address list is stored.
  fresh->SaveAll();
  // The prefix covers the mode, count and data keys in one search. If one of them were stored, the
  // next load could take it for an administrator's choice and the default would end.
  EXPECT_EQ(ReadFile("Ky - Fresh - 1.ini").find("IPList"), std::string::npos);
  EXPECT_TRUE(LoadInstance("Fresh")->UsesDefaultClientList());
}

TEST_F(ContentProxyConfigFileTest, AnAddressListSetByTheAdministratorEndsTheDefault) {
  testing::internal::CaptureStderr();
  auto fresh = LoadInstance("Fresh");
  // Ends the first capture and drops its text. Googletest allows one stderr capture at a time, so
  // the one further down could not start otherwise.
  testing::internal::GetCapturedStderr();
  // Off: every client; stored, so the next start keeps it quietly.
  fresh->SetIPFilter(-1, {});
  // An empty list in mode -1 is still a list that was set. Being off and not being stored are
  // different states, and just the second brings in the local-only default.
  EXPECT_FALSE(fresh->UsesDefaultClientList());
  EXPECT_EQ(fresh->CheckClientAccess("8.8.8.8", "-", std::nullopt), ClientVerdict::Admitted);
  fresh->SaveAll();
  testing::internal::CaptureStderr();
  auto reopened = LoadInstance("Fresh");
  // Empty output proves that the stored mode alone, without entries, is enough to silence the
  // warning at the next start.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(reopened->UsesDefaultClientList());
  EXPECT_EQ(reopened->Filters().GetIPListMode(), -1);
  EXPECT_EQ(reopened->CheckClientAccess("8.8.8.8", "-", std::nullopt), ClientVerdict::Admitted);
}

TEST_F(ContentProxyConfigFileTest, TheDefaultIsReportedOnTheInstanceLog) {
  // Screen logging is off by default, so it has to be switched on in the file for the report to be
  // found there. The file still has no address list keys, so the default applies although a file
  // exists.
  WriteFile("Ky - Fresh - 1.ini", "[CProxyServerData]\r\nScreenLoggingEnabled=1\r\n");
  testing::internal::CaptureStderr();
  auto fresh = LoadInstance("Fresh");
  testing::internal::GetCapturedStderr();
  const std::string screen = fresh->GetAccessLog().GetLogText(0).Text;
  EXPECT_NE(screen.find("!Fresh -  No client address list is stored"), std::string::npos) << screen;
}

// ---- users in the file ----

TEST_F(ContentProxyConfigFileTest, UsersAreStoredComplementedInAPrivateFile) {
  // The fixture is not copied here, so this Office has no address list and its load writes the
  // warning; capturing keeps it out of the test output.
  testing::internal::CaptureStderr();
  auto office = LoadInstance("Office");
  testing::internal::GetCapturedStderr();
  // The password mixes a space, a comma, quotes, "*" and "@", characters that could upset the user
  // list or the ini line. The checks below look for the pieces around them in the file and then
  // for the whole password after a reload.
  ASSERT_TRUE(office->Users().Add("carol", "pa ss,\"word\"*x@y"));
  office->SaveAll();
  const std::string text = ReadFile("Ky - Office - 1.ini");
  EXPECT_EQ(text.find("pa ss"), std::string::npos);
  EXPECT_EQ(text.find("x@y"), std::string::npos);
  EXPECT_NE(text.find("carol*"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat((folder_ + "Ky - Office - 1.ini").c_str(), &info), 0);
  // The mask drops the file type bits. 0600 leaves reading and writing to the owner, since the
  // file holds users' passwords in a recoverable form.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  auto again = LoadInstance("Office");
  EXPECT_TRUE(again->Users().Check("Carol", "pa ss,\"word\"*x@y"));
  // Differs from the accepted password in the case of its letters alone: passwords are
  // case-sensitive, while "Carol" above shows that names are not.
  EXPECT_FALSE(again->Users().Check("carol", "PA SS,\"word\"*x@y"));
}

TEST_F(ContentProxyConfigFileTest, AfterLoadingFourTargetDomainsAndSavingOneNoStaleKeyRemains) {
  CopyFixture();
  auto office = LoadInstance("Office");
  // Both lists shrink below what the fixture loaded: target domains from four to one, client
  // addresses from three to two. That leaves Data1 to Data3 and IPListData2 as keys the save has
  // to remove, not merely skip.
  office->TargetFilters().SetDomainFilter(1, {"only.example"});
  office->SetIPFilter(0, {"10.0.0.1", "10.0.0.2"});
  office->SaveAll();
  FreeIniFiles();
  TMemIniFile ini(folder_ + kOfficeFile);
  const std::string_view section = kCProxyServerDataSection;
  EXPECT_EQ(ini.ReadString(section, "FilterDomainListCount", ""), "1");
  EXPECT_EQ(ini.ReadString(section, "FilterDomainListData0", ""), "only.example");
  for (const char* key : {"FilterDomainListData1", "FilterDomainListData2", "FilterDomainListData3", "IPListData2"}) {
    EXPECT_FALSE(ini.ValueExists(section, key)) << key;
  }
  EXPECT_EQ(ini.ReadString(section, "IPListCount", ""), "2");
}

}  // namespace
}  // namespace ky::test
