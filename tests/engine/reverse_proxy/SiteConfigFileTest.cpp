// A site's settings file holding every group's keys: what loads,
// what a save writes back, and what damaged files do.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "SiteTestSupport.h"
#include "common/KyConstants.h"
#include "engine/reverse_proxy/ReverseProxyPermissions.h"
#include "platform/IniFile.h"

namespace ky::test {
namespace {

// Each test puts a settings file into the test folder, or leaves it out, lets a
// ReverseProxyPermissions load it and checks the getters. Most then save and read the result back
// as raw bytes, through TMemIniFile, through Python's configparser or with a second site object.
// The tests that compare two loads call ForgetCachedFiles between the save and the reload, and let
// the first site object go before that. The file name and sections follow from the site name, so a
// name given to the constructor has to match the file the test writes.
class SiteConfigFileTest : public SiteFolderTest {
 protected:
  // The name is fixed because the fixture's sections end in "-Shop". The caller owns the site, so
  // LoadShop()->SaveAll() loads, saves and destroys it within one statement.
  std::unique_ptr<ReverseProxyPermissions> LoadShop() {
    auto site = std::make_unique<ReverseProxyPermissions>("Shop");
    site->LoadAll();
    return site;
  }
  // The script goes to the shell between single quotes, which keeps its line breaks and double
  // quotes but means it must not contain a single quote itself. The saved file's path arrives as
  // sys.argv[1]. Because of 2>&1 a failed assert's traceback lands in the returned text; the exit
  // status is not looked at, so a script has to print something to show that it reached its end.
  std::string RunPython(const std::string& script) {
    const std::string command = "python3 -c '" + script + "' '" + folder_ + kFixtureFile + "' 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    // A line longer than 511 characters comes in several pieces, which the appending joins again.
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    ::pclose(pipe);
    return output;
  }
};

TEST_F(SiteConfigFileTest, LoadsEveryGroupOfTheFixture) {
  CopyFixture();
  auto site = LoadShop();

  // The default rule named in the middle of the list is moved last.
  EXPECT_EQ(site->GetURLList(), "http://shop.example/cart,*://*.example/,*://Default");

  bool keepAlive = false;
  int32_t keepAliveTimeout = 0, requestTimeout = 0;
  keepAlive = site->Options().Get()->KeepAliveEnabled;
  keepAliveTimeout = site->Options().Get()->KeepAliveTimeout;
  requestTimeout = site->Options().Get()->RequestTimeout;
  EXPECT_TRUE(keepAlive);
  EXPECT_EQ(keepAliveTimeout, 120);
  EXPECT_EQ(requestTimeout, 60);
  EXPECT_TRUE(site->Options().Get()->AbsoluteURLTranslation);
  EXPECT_FALSE(site->Options().Get()->ContentTranslation);
  EXPECT_TRUE(site->Options().Get()->PersistentCookies);

  // Both sizes are in bytes: 512000 is 500 * 1024.
  int64_t minSize = 0, maxSize = 0;
  minSize = site->Compression().Get()->MinSize;
  maxSize = site->Compression().Get()->MaxSize;
  EXPECT_EQ(minSize, 2048);
  EXPECT_EQ(maxSize, 512000);
  // The fixture's line reads "text/html text/css*9", types split by blanks with the level after
  // the star, so the lookup ignores case. Levels come back as text, not numbers.
  EXPECT_EQ(site->Compression().Get()->LevelOf("TEXT/CSS"), "9");
  EXPECT_EQ(site->Compression().Get()->LevelOf("application/json"), "5");
  EXPECT_EQ(site->Compression().Get()->LevelOf("image/png"), "0");
  EXPECT_TRUE(site->IsCacheException("GIF"));
  EXPECT_FALSE(site->IsCacheException("png"));
  EXPECT_EQ(site->ErrorPages().Get()->Error401, "");
  EXPECT_EQ(site->ErrorPages().Get()->Error404, "/srv/errors/404.html");

  // The two switches start as the opposite of what the first getter should return, so a getter
  // that left them alone would fail the test.
  bool enabled = false, includeDomain = true;
  std::string text, whitelist;
  site->GetRegExRules(enabled, text, includeDomain);
  EXPECT_TRUE(enabled);
  // Rules come back one to a line, with CR LF after the last one too; the extension list below
  // likewise ends in a blank.
  EXPECT_EQ(text, "^/old/(.*)$ /new/$1\r\n");
  EXPECT_FALSE(includeDomain);
  site->GetAntiHotlinkSettings(enabled, text, whitelist);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(text, "gif jpg png ");
  EXPECT_EQ(whitelist, "*.shop.*\r\n");

  auto cart = site->FindURLRuleByName("http://shop.example/cart");
  ASSERT_NE(cart, nullptr);
  EXPECT_EQ(cart->GetTargetServers(), (std::vector<std::string>{"http://10.0.0.5:80/", "ssl://backend.example:8443/app"}));
  EXPECT_EQ(cart->GetAuthType(), 1);
  EXPECT_TRUE(cart->Users().Check("alice", "s3cret"));
  EXPECT_TRUE(cart->Users().Check("BOB", "pass word"));
  EXPECT_EQ(cart->Limits().Get()->Bandwidth, 100);
  EXPECT_EQ(cart->Limits().Get()->DLBWLimit, 64);
  EXPECT_EQ(cart->Limits().Get()->ConnectionsPerIP, 2);
  EXPECT_TRUE(cart->GetPreservePath());
  EXPECT_EQ(cart->RuleAccessLog().GetHTTPLogMode(), 2);
  // A path given in the file is kept as it stands, even in Windows form, and gets no folder in
  // front.
  EXPECT_EQ(cart->RuleAccessLog().Settings()->HTTPLogFile, "C:\\Logs\\shop-cart.log");
  const AccessLogSettings log = *cart->RuleAccessLog().Settings();
  EXPECT_TRUE(log.LogFieldSwitches[0]);
  EXPECT_TRUE(log.LogFieldSwitches[1]);  // a default that the file leaves alone
  EXPECT_TRUE(log.LogFieldSwitches[3]);
  EXPECT_FALSE(log.LogFieldSwitches[4]);
  EXPECT_EQ(cart->GetAuthHTMLFormPath(), folder_ + "authHTMLForm.htm");

  // Its section predates schemes in rule URLs; AuthRequired alone means 3.
  auto wildcard = site->FindURLRuleByName("*://*.example/");
  ASSERT_NE(wildcard, nullptr);
  EXPECT_EQ(wildcard->GetTargetRedirServers(), std::vector<std::string>{"rdhttp://mirror.example:80/"});
  EXPECT_EQ(wildcard->GetAuthType(), 3);
  EXPECT_EQ(wildcard->RuleAccessLog().Settings()->HTTPLogFile, folder_ + "logs/KyRP-Shop-_-==_.example=.log");

  auto fallback = site->GetURLRule(kDefaultRuleUrl, true);
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(fallback->RuleAccessLog().GetHTTPLogMode(), 1);
  EXPECT_TRUE(fallback->RuleAccessLog().Settings()->ScreenLoggingEnabled);
  EXPECT_EQ(fallback->RuleAccessLog().Settings()->HTTPLogFileELFF, folder_ + "logs/KyRP-Shop-_-==Default-ELFF.log");
}

TEST_F(SiteConfigFileTest, SaveKeepsEveryKeyAndIsByteStable) {
  CopyFixture();
  LoadShop()->SaveAll();
  // Taken after the first save, not from the fixture: that save may reorder the rule list and add
  // sections, and only from then on must the bytes stay the same.
  const std::string first = ReadFile(kFixtureFile);

  // The second load has to work from the bytes just saved, or the comparison would prove nothing
  // about reading them back.
  ForgetCachedFiles();
  LoadShop()->SaveAll();
  EXPECT_EQ(ReadFile(kFixtureFile), first);

  // CR LF throughout.
  for (size_t i = 0; i < first.size(); ++i) {
    // The test for i > 0 comes first, since a line feed at the very start has no character before
    // it to look at.
    if (first[i] == '\n') {
      ASSERT_TRUE(i > 0 && first[i - 1] == '\r') << "bare LF at " << i;
    }
  }

  // Every key of the original keeps its value, the server lists and the
  // failover keys that another group owns included; only the rule list's
  // order changed.
  TMemIniFile original(FixturePath());
  TMemIniFile saved(folder_ + kFixtureFile);
  for (const std::string& section : original.ReadSections()) {
    for (const std::string& key : original.ReadSection(section)) {
      // Skips "Domain Count" and the numbered entries, which the reordering changes; they are
      // checked one by one below.
      if (key.starts_with("Domain")) continue;
      // The two defaults differ on purpose: a key with an empty value that the save dropped would
      // read as "<missing>" against "" and still fail.
      EXPECT_EQ(saved.ReadString(section, key, "<missing>"), original.ReadString(section, key, ""))
          << "[" << section << "] " << key;
    }
  }
  EXPECT_EQ(saved.ReadString("HTTPServerData-Shop", "Domain Count", ""), "3");
  EXPECT_EQ(saved.ReadString("HTTPServerData-Shop", "Domain1", ""), "*://*.example/");
  EXPECT_EQ(saved.ReadString("HTTPServerData-Shop", "Domain2", ""), "*://Default");
  // The rule read from its old section is written under its full URL; the
  // old section stays.
  EXPECT_EQ(saved.ReadString("HTTPServerData-*://*.example/", "TargetRedirServers", ""), "rdhttp://mirror.example:80/");
  EXPECT_TRUE(saved.SectionExists("HTTPServerData-*.example/"));

  struct stat info {};
  ASSERT_EQ(::stat((folder_ + kFixtureFile).c_str(), &info), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Passwords are complemented in the file, never plain.
  EXPECT_EQ(first.find("s3cret"), std::string::npos);
  // The star parts the user name from the password, whose bytes are each 255 minus the original:
  // "s" is 0x73 and is stored as 0x8c.
  EXPECT_NE(first.find("AuthUserData=alice*\x8c\xcc\x9c\x8d\x9a\x8b"), std::string::npos);
}

TEST_F(SiteConfigFileTest, PythonConfigParserReadsTheSavedFile) {
  CopyFixture();
  LoadShop()->SaveAll();
  // strict=False lets repeated sections and keys pass, interpolation=None leaves percent signs
  // alone, and optionxform = str keeps the case of keys, which configparser would otherwise lower.
  // Latin-1 gives a character for any byte, so the complemented password bytes cannot stop the
  // read as they could in UTF-8.
  const std::string script =
      "import configparser, sys\n"
      "p = configparser.RawConfigParser(strict=False, interpolation=None)\n"
      "p.optionxform = str\n"
      "p.read(sys.argv[1], encoding=\"latin-1\")\n"
      "s = p[\"HTTPServerData-Shop\"]\n"
      "assert s[\"Domain Count\"] == \"3\", s[\"Domain Count\"]\n"
      "assert s[\"Domain0\"] == \"http://shop.example/cart\"\n"
      "assert s[\"Keep-Alive Timeout\"] == \"120\"\n"
      "assert s[\"Max Failure Limit\"] == \"5\"\n"
      "r = p[\"HTTPServerData-http://shop.example/cart\"]\n"
      "assert r[\"TargetServers\"] == \"http://10.0.0.5:80/,ssl://backend.example:8443/app\"\n"
      "assert r[\"LogField 21\"] == \"0\"\n"
      "assert p[\"ServerData\"][\"Redirection Servers\"] == \"mirror.example:80/*50*4097*No*Yes*No\"\n"
      "assert p[\"HTTPServerData\"][\"Compression Type 0\"] == \"text/html text/css*9\"\n"
      "print(\"OK\")\n";
  // The whole output is compared, so a warning on the error stream fails the test as well as an
  // assert does.
  EXPECT_EQ(RunPython(script), "OK\n");
}

TEST_F(SiteConfigFileTest, SiteWithoutFileGetsDefaultsAndSavesPrivately) {
  auto site = std::make_unique<ReverseProxyPermissions>("Fresh");
  site->LoadAll();
  EXPECT_EQ(site->GetURLList(), "*://Default");
  bool keepAlive = false;
  int32_t keepAliveTimeout = 0, requestTimeout = 0;
  keepAlive = site->Options().Get()->KeepAliveEnabled;
  keepAliveTimeout = site->Options().Get()->KeepAliveTimeout;
  requestTimeout = site->Options().Get()->RequestTimeout;
  EXPECT_TRUE(keepAlive);
  EXPECT_EQ(keepAliveTimeout, 300);
  EXPECT_EQ(requestTimeout, 180);
  EXPECT_FALSE(site->Options().Get()->AbsoluteURLTranslation);
  EXPECT_TRUE(site->Options().Get()->ContentTranslation);
  EXPECT_FALSE(site->Options().Get()->PersistentCookies);
  int64_t minSize = 0, maxSize = 0;
  minSize = site->Compression().Get()->MinSize;
  maxSize = site->Compression().Get()->MaxSize;
  EXPECT_EQ(minSize, 1024);
  // 2048 * 1024, the same limit that the save below writes as 2048 under the kB key.
  EXPECT_EQ(maxSize, 2097152);
  EXPECT_EQ(site->Compression().Get()->LevelOf("TEXT/HTML"), "8");
  EXPECT_EQ(site->Compression().Get()->LevelOf("application/vnd.ms-excel"), "6");
  EXPECT_EQ(site->Compression().Get()->LevelOf("application/zip"), "0");
  // Set to true beforehand, because the default expected here is false.
  bool enabled = true, includeDomain = true;
  std::string text, whitelist;
  site->GetRegExRules(enabled, text, includeDomain);
  EXPECT_FALSE(enabled);
  site->GetAntiHotlinkSettings(enabled, text, whitelist);
  EXPECT_FALSE(enabled);
  EXPECT_EQ(text, "gif jpg png mp3 wmv wma asx avi exe zip rar ");
  EXPECT_EQ(whitelist, "*.google.*\r\n");

  auto rule = site->GetURLRule(kDefaultRuleUrl, true);
  ASSERT_NE(rule, nullptr);
  EXPECT_EQ(rule->RuleAccessLog().GetHTTPLogMode(), 0);
  EXPECT_EQ(rule->GetAuthType(), 0);
  EXPECT_TRUE(rule->GetTargetServers().empty());
  // The array is compared as a whole, so a change to any one default shows. Should the field count
  // grow, the entries not listed here are false by the language's rules, and a new field that is
  // on by default needs its own entry.
  EXPECT_EQ(rule->RuleAccessLog().Settings()->LogFieldSwitches,
            (std::array<bool, kLogFieldCount>{false, true, true, false, false, false, false, false, false, true,
                                              true, false, true}));

  site->SaveAll();
  struct stat info {};
  ASSERT_EQ(::stat((folder_ + "Ky - Fresh - 1.ini").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // After the first save the site keeps its compression lines explicitly.
  TMemIniFile saved(folder_ + "Ky - Fresh - 1.ini");
  EXPECT_EQ(saved.ReadString("HTTPServerData", "Compression Type Standard 2", ""), "0");
  EXPECT_EQ(saved.ReadString("HTTPServerData", "Compression Type Count", ""), "2");
  EXPECT_EQ(saved.ReadString("HTTPServerData", "Compression Max Size in kB", ""), "2048");
}

TEST_F(SiteConfigFileTest, DefaultSiteSharesKyIniWithTheEngine) {
  // The site named "Default" uses Ky.ini and the section without a site suffix. CacheSize and
  // EngineKey stand for keys that are not the site's own and have to come through its save.
  WriteFile("Ky.ini", "[ServerData]\r\nCacheSize=100\r\n[HTTPServerData]\r\nEngineKey=kept\r\n");
  {
    ReverseProxyPermissions site("Default");
    site.LoadAll();
    auto rule = site.GetURLRule(kDefaultRuleUrl, true);
    ASSERT_NE(rule, nullptr);
    rule->RuleAccessLog().UpdateSettings([](AccessLogSettings& log) { log.HTTPLogFile = "/var/log/ky/a*b.log"; });
    rule->SetAuthType(5);
    site.SaveAll();
  }
  TMemIniFile file(folder_ + "Ky.ini");
  // The default rule, the rule list and the options share [HTTPServerData].
  EXPECT_EQ(file.ReadString("HTTPServerData", "EngineKey", ""), "kept");
  EXPECT_EQ(file.ReadString("HTTPServerData", "AuthType", ""), "5");
  // The star is replaced as in the names made from rule URLs, but the slashes stay, since here
  // they part folders.
  EXPECT_EQ(file.ReadString("HTTPServerData", "HTTPLogFile", ""), "/var/log/ky/a_b.log");
  EXPECT_EQ(file.ReadString("HTTPServerData", "Domain Count", ""), "1");
  // Never set in this test: the save writes defaults out too.
  EXPECT_EQ(file.ReadString("HTTPServerData", "Keep-Alive Timeout", ""), "300");
  EXPECT_EQ(file.ReadString("ServerData", "CacheSize", ""), "100");
}

TEST_F(SiteConfigFileTest, RewriteSwitchesFollowTheirRulesWhenAbsent) {
  // Only rule texts are given, no switches. A text that is present turns its switch on, and the
  // request header rules, which have none, stay off.
  WriteFile("Ky - R - 1.ini",
            "[HTTPServerData-R]\r\nRewrite Rules=^/a /b\r\nResponse Rewrite Rules=x\r\n"
            "[HTTPServerData]\r\nCompression Max Size=3\r\n");
  ReverseProxyPermissions site("R");
  site.LoadAll();
  EXPECT_TRUE(site.IsURLRewriteEnabled());
  bool request = false, response = false;
  site.GetHeaderRewriteState(request, response);
  EXPECT_FALSE(request);
  EXPECT_TRUE(response);
  // The key without "in kB" counts megabytes: 3 * 1024 * 1024.
  EXPECT_EQ(site.Compression().Get()->MaxSize, 3145728);
}

TEST_F(SiteConfigFileTest, MultiLineValuesSurviveTheRoundTrip) {
  {
    ReverseProxyPermissions site("M");
    site.LoadAll();
    // An ini value ends with its line, so the line breaks inside these texts must be stored in
    // some other form and restored on loading.
    site.SetRegExRules(true, "^/a /b\r\n^/c /d\r\n", false);
    // The extensions also come back in lower case: "GIF" is kept as "gif", and "jpg" is lost
    // behind the empty entry that the two blanks make.
    site.SetAntiHotlinkSettings(true, "GIF  jpg", "*.one.*\r\n*.two.*\r\n");
    site.SaveAll();
  }
  ForgetCachedFiles();
  ReverseProxyPermissions site("M");
  site.LoadAll();
  bool enabled = false, includeDomain = false;
  std::string text, whitelist;
  site.GetRegExRules(enabled, text, includeDomain);
  EXPECT_EQ(text, "^/a /b\r\n^/c /d\r\n");
  site.GetAntiHotlinkSettings(enabled, text, whitelist);
  EXPECT_EQ(text, "gif ");  // a doubled blank ends the list
  EXPECT_EQ(whitelist, "*.one.*\r\n*.two.*\r\n");
}

// Damaged or hostile files load as defaults or as far as they make sense;
// nothing crashes and nothing is lost.
TEST_F(SiteConfigFileTest, DamagedRuleListsLoadBounded) {
  struct Case {
    const char* domains;
    const char* expected;
  };
  const Case cases[] = {
      {"Domain Count=-4\r\nDomain0=http://a/\r\n", "*://Default"},
      {"Domain Count=abc\r\nDomain0=http://a/\r\n", "*://Default"},
      // A missing entry still makes a rule; a huge count only as many as
      // the section has keys.
      {"Domain Count=1\r\n", "*://,*://Default"},
      {"Domain Count=2\r\nDomain0=http://a/\r\n", "http://a/,*://,*://Default"},
      {"Domain Count=100000\r\nDomain0=http://a/\r\n", "http://a/,*://,*://Default"},
      {"Domain Count=2\r\nDomain0=default\r\nDomain1=DEFAULT\r\n", "*://Default"},
  };
  for (const Case& c : cases) {
    // All cases write the same file name, so what was kept from the case before has to go first.
    ForgetCachedFiles();
    WriteFile("Ky - D - 1.ini", std::string("[HTTPServerData-D]\r\n") + c.domains);
    ReverseProxyPermissions site("D");
    site.LoadAll();
    EXPECT_EQ(site.GetURLList(), c.expected) << c.domains;
  }
}

TEST_F(SiteConfigFileTest, OddRuleURLsLoadMatchAndSaveBack) {
  const std::string urls[] = {"*:/*/:*", "://", "/", "a:b:c/*/", "http://", "*://*:*/x:y/", "ssl://h/a]b[c"};
  std::string file = "[HTTPServerData-O]\r\nDomain Count=7\r\n";
  // The 7 here and in "Domain Count" must both match the length of urls.
  for (int i = 0; i < 7; ++i) file += "Domain" + std::to_string(i) + "=" + urls[i] + "\r\n";
  WriteFile("Ky - O - 1.ini", file);
  {
    ReverseProxyPermissions site("O");
    site.LoadAll();
    for (const char* url : {"http://x/y", "ssl://h/a]b[c/d", "*://", "", ":", "/", "http://a:b@c:8/"}) {
      std::string matched;
      // Only that some rule is found matters here, even for an empty URL; which one is left open.
      EXPECT_NE(site.FindURLRule(url, true, &matched, false), nullptr) << url;
    }
    site.SaveAll();
  }
  const std::string saved = ReadFile("Ky - O - 1.ini");
  ForgetCachedFiles();
  ReverseProxyPermissions again("O");
  again.LoadAll();
  EXPECT_EQ(again.GetURLList(),
            "*://*:/*/:*,*://://,*:///,*://a:b:c/*/,http://,*://*:*/x:y/,ssl://h/a]b[c,*://Default");
  again.SaveAll();
  EXPECT_EQ(ReadFile("Ky - O - 1.ini"), saved);
}

TEST_F(SiteConfigFileTest, LongListsLoadAndAreNeverLost) {
  // 100,000 short keys without a scheme: they load
  // with "http://" in front. Written back they would exceed the longest
  // line a file may hold, so the save keeps the stored line as it was and
  // writes the rule's other keys.
  constexpr int kEntries = 100000;
  std::string servers;
  for (int i = 0; i < kEntries; ++i) servers += (i ? ",s" : "s") + std::to_string(i) + ":1/";
  WriteFile("Ky - L - 1.ini", "[HTTPServerData]\r\nTargetServers=" + servers + "\r\n");
  std::vector<std::string> loaded;
  {
    ReverseProxyPermissions site("L");
    site.LoadAll();
    auto rule = site.GetURLRule(kDefaultRuleUrl, true);
    ASSERT_NE(rule, nullptr);
    loaded = rule->GetTargetServers();
    ASSERT_EQ(loaded.size(), static_cast<size_t>(kEntries));
    // The last entry shows that the list was not cut short on the way.
    EXPECT_EQ(loaded.back(), "http://s99999:1/");
    // A change to another key of the same rule, to show after the reload that the save went ahead
    // without the list.
    rule->SetAuthType(1);
    site.SaveAll();
  }
  ForgetCachedFiles();
  ReverseProxyPermissions again("L");
  again.LoadAll();
  EXPECT_EQ(again.GetURLRule(kDefaultRuleUrl, true)->GetTargetServers(), loaded);
  EXPECT_EQ(again.GetURLRule(kDefaultRuleUrl, true)->GetAuthType(), 1);
  EXPECT_EQ(again.GetURLList(), "*://Default");
}

TEST_F(SiteConfigFileTest, UnreadableFileIsNeverOverwritten) {
  // A folder where the file should be: reading fails, so nothing may be
  // written in its place.
  std::filesystem::create_directory(folder_ + "Ky - U - 1.ini");
  ReverseProxyPermissions site("U");
  site.LoadAll();
  EXPECT_EQ(site.GetURLList(), "*://Default");
  // Gives the site something new to save, so that SaveAll has a reason to write.
  EXPECT_TRUE(site.AddURLData("http://a/"));
  site.SaveAll();
  EXPECT_TRUE(std::filesystem::is_directory(folder_ + "Ky - U - 1.ini"));
}

TEST_F(SiteConfigFileTest, SiteNamesThatCannotBeFileNamesLoadNothing) {
  // A parent folder, a path separator and a control character. The hex escape ends at "n", which
  // is not a hex digit, so the name holds the single byte 1 followed by "name".
  for (const char* name : {"..", "a/b", "bad\x01name"}) {
    ReverseProxyPermissions site(name);
    site.LoadAll();
    site.SaveAll();
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder_) ||
              std::filesystem::exists(folder_ + "logs"));  // only the logs folder may appear
}

}  // namespace
}  // namespace ky::test
