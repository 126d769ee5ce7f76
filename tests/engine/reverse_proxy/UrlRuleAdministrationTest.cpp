// The administration commands on a site's URL rules and what they leave in
// the settings file.
#include "SiteTestSupport.h"
#include "common/KyConstants.h"
#include "engine/reverse_proxy/ReverseProxyPermissions.h"
#include "platform/IniFile.h"

namespace ky::test {
namespace {

class UrlRuleAdministrationTest : public SiteFolderTest {
 protected:
  TMemIniFile SavedFile(const std::string& site) {
    return TMemIniFile(folder_ + "Ky - " + site + " - 1.ini");
  }
};

TEST_F(UrlRuleAdministrationTest, AddRenameRemoveAndTheDefaultRule) {
  ReverseProxyPermissions site("Adm");
  site.LoadAll();
  EXPECT_TRUE(site.AddURLData("shop.test/a"));
  EXPECT_FALSE(site.AddURLData("shop.test/a"));  // same URL after normalising
  EXPECT_TRUE(site.AddURLData("SHOP.test/a"));   // letter case makes it another rule
  // New rules go in before the default rule, which stays last.
  EXPECT_EQ(site.GetURLList(), "*://shop.test/a,*://SHOP.test/a,*://Default");

  // A rename may duplicate another rule's URL.
  EXPECT_TRUE(site.EditURLData("*://SHOP.test/a", "shop.test/a"));
  EXPECT_EQ(site.GetURLList(), "*://shop.test/a,*://shop.test/a,*://Default");
  EXPECT_FALSE(site.EditURLData("http://none.test/", "http://x/"));
  // The default rule, by any spelling, is neither renamed nor doubled.
  for (const char* name : {"Default", "*://default", "*://DEFAULT"}) {
    EXPECT_FALSE(site.EditURLData(name, "renamed.test")) << name;
    EXPECT_FALSE(site.EditURLData("shop.test/a", name)) << name;
  }
  EXPECT_EQ(site.GetURLList(), "*://shop.test/a,*://shop.test/a,*://Default");

  EXPECT_FALSE(site.RemoveURLData("*://Default"));
  EXPECT_FALSE(site.RemoveURLData("default"));
  EXPECT_FALSE(site.RemoveURLData("http://none.test/"));
  EXPECT_TRUE(site.RemoveURLData("shop.test/a"));
  EXPECT_EQ(site.GetURLList(), "*://shop.test/a,*://Default");

  // URLs that a file line could not hold are refused.
  EXPECT_FALSE(site.AddURLData(std::string("http://a/\r\n[x]")));
  EXPECT_FALSE(site.EditURLData("shop.test/a", std::string("b\nc")));
}

TEST_F(UrlRuleAdministrationTest, SetURLListDeletesUnnamedRulesAndKeepsTheDefaultLast) {
  WriteFile("Ky - Ord - 1.ini",
            "[HTTPServerData-Ord]\r\nDomain Count=3\r\nDomain0=http://a.test/\r\nDomain1=http://b.test/\r\n"
            "Domain2=*://Default\r\nKeep-Alive Timeout=77\r\n"
            "[HTTPServerData-http://a.test/]\r\nAuthType=1\r\n"
            "[HTTPServerData-http://b.test/]\r\nAuthType=2\r\n");
  ReverseProxyPermissions site("Ord");
  site.LoadAll();
  EXPECT_TRUE(site.SetURLList("*://Default,HTTP://B.TEST/,http://none.test/"));
  EXPECT_EQ(site.GetURLList(), "http://b.test/,*://Default");

  TMemIniFile file = SavedFile("Ord");
  EXPECT_FALSE(file.SectionExists("HTTPServerData-http://a.test/"));  // erased with its rule
  EXPECT_TRUE(file.SectionExists("HTTPServerData-http://b.test/"));
  EXPECT_EQ(file.ReadString("HTTPServerData-Ord", "Keep-Alive Timeout", ""), "77");

  site.SaveAll();
  TMemIniFile saved = SavedFile("Ord");
  EXPECT_EQ(saved.ReadString("HTTPServerData-Ord", "Domain Count", ""), "2");
  EXPECT_EQ(saved.ReadString("HTTPServerData-Ord", "Domain0", ""), "http://b.test/");
  EXPECT_EQ(saved.ReadString("HTTPServerData-Ord", "Domain1", ""), "*://Default");
  // The longer earlier list leaves its last key beyond the count.
  EXPECT_EQ(saved.ReadString("HTTPServerData-Ord", "Domain2", ""), "*://Default");
}

TEST_F(UrlRuleAdministrationTest, DeletingARuleNeverErasesSharedSections) {
  // "*://Ord" has no section of its own, so it reads the site's option
  // section by the old name; "*://default" shares the default rule's.
  WriteFile("Ky - Ord - 1.ini",
            "[HTTPServerData-Ord]\r\nDomain Count=2\r\nDomain0=*://Ord\r\nDomain1=*://default\r\n"
            "Keep-Alive Timeout=77\r\n"
            "[HTTPServerData]\r\nHTTPLogMode=1\r\nCache Exception Exceptions=gif \r\n");
  ReverseProxyPermissions site("Ord");
  site.LoadAll();
  EXPECT_EQ(site.GetURLList(), "*://Ord,*://Default");
  EXPECT_TRUE(site.AddURLData("*://default"));
  EXPECT_TRUE(site.RemoveURLData("*://Ord"));
  site.SetURLList("");  // takes "*://default" with it
  EXPECT_EQ(site.GetURLList(), "*://Default");

  TMemIniFile file = SavedFile("Ord");
  EXPECT_EQ(file.ReadString("HTTPServerData-Ord", "Keep-Alive Timeout", ""), "77");
  EXPECT_EQ(file.ReadString("HTTPServerData", "HTTPLogMode", ""), "1");
  EXPECT_EQ(file.ReadString("HTTPServerData", "Cache Exception Exceptions", ""), "gif");
}

TEST_F(UrlRuleAdministrationTest, RenamedRuleSavesUnderItsNewNameAndTheOldSectionStays) {
  ReverseProxyPermissions site("Ren");
  site.LoadAll();
  ASSERT_TRUE(site.AddURLData("http://old.test/"));
  site.FindURLRuleByName("http://old.test/")->SetAuthType(2);
  site.SaveAll();
  ASSERT_TRUE(site.EditURLData("http://old.test/", "http://new.test/"));
  site.SaveAll();
  // Adding the old URL again picks up the settings left in its section.
  ASSERT_TRUE(site.AddURLData("http://old.test/"));
  EXPECT_EQ(site.FindURLRuleByName("http://old.test/")->GetAuthType(), 2);
  TMemIniFile file = SavedFile("Ren");
  EXPECT_EQ(file.ReadString("HTTPServerData-http://new.test/", "AuthType", ""), "2");
}

TEST_F(UrlRuleAdministrationTest, ServerKeysOfARule) {
  ReverseProxyPermissions site("Keys");
  site.LoadAll();
  ASSERT_TRUE(site.AddURLData("http://a.test/app"));
  EXPECT_TRUE(site.SetURLData("http://A.test/APP/", "rdhttp://r.test:80/,http://s.test:80/,rd,ssl://t.test:443/"));
  auto rule = site.FindURLRuleByName("http://a.test/app");
  EXPECT_EQ(rule->GetTargetServers(), (std::vector<std::string>{"http://s.test:80/", "rd", "ssl://t.test:443/"}));
  EXPECT_EQ(rule->GetTargetRedirServers(), std::vector<std::string>{"rdhttp://r.test:80/"});
  EXPECT_EQ(site.GetURLData("http://a.test/app"), "http://s.test:80/,rd,ssl://t.test:443/,rdhttp://r.test:80/");
  EXPECT_EQ(site.GetURLData("http://a.test/app/sub"), "");  // served by the rule, but not its URL
  EXPECT_FALSE(site.SetURLData("http://none.test/", "http://x:80/"));
}

TEST_F(UrlRuleAdministrationTest, ServerPoolRenamesAndRemovesKeysInEveryRule) {
  ReverseProxyPermissions site("Pool");
  site.LoadAll();
  site.AddURLData("http://a.test/");
  site.AddURLData("http://b.test/");
  auto a = site.FindURLRuleByName("http://a.test/");
  auto b = site.FindURLRuleByName("http://b.test/");
  a->SetTargetServers({"http://s:80/", "http://x:80/", "HTTP://S:80/"});
  b->SetTargetServers({"http://y:80/"});
  b->SetTargetRedirServers({"rdhttp://s:80/"});

  // Only the last matching entry of each rule changes.
  site.UpdateRuleTargets(false, "http://S:80/", std::string("http://s2:80/"));
  EXPECT_EQ(a->GetTargetServers(), (std::vector<std::string>{"http://s:80/", "http://x:80/", "http://s2:80/"}));
  EXPECT_EQ(b->GetTargetRedirServers(), std::vector<std::string>{"rdhttp://s:80/"});

  site.UpdateRuleTargets(false, "http://s:80/", std::nullopt);
  EXPECT_EQ(a->GetTargetServers(), (std::vector<std::string>{"http://x:80/", "http://s2:80/"}));
  site.UpdateRuleTargets(true, "rdhttp://s:80/", std::nullopt);
  EXPECT_TRUE(b->GetTargetRedirServers().empty());
  EXPECT_EQ(b->GetTargetServers(), std::vector<std::string>{"http://y:80/"});
}

}  // namespace
}  // namespace ky::test
