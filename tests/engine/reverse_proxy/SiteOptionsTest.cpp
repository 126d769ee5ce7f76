// A site's connection options, host-name cache, compression and
// cache-exception settings and custom error pages.
#include "SiteTestSupport.h"
#include "engine/reverse_proxy/ReverseProxyPermissions.h"
#include "platform/IniFile.h"

namespace ky::test {
namespace {

using SiteOptionsTest = SiteFolderTest;

TEST_F(SiteOptionsTest, LinkTranslationByContentType) {
  ReverseProxyPermissions site("T");
  bool flag = true;
  // Both switches start off on a new site: the call returns false and does not write the flag, so
  // a caller must not read it after a false result.
  EXPECT_FALSE(site.Options().Get()->TranslationForContentType("text/html", flag));
  EXPECT_TRUE(flag);  // left alone while link translation is off
  // AbsoluteURLTranslation decides the return value and ContentTranslation only what goes into the
  // flag. With the first on and the second off, the call still returns true but sets the flag to
  // false, as the end of this test shows.
  site.Options().Update([&](SiteOptions& o) { o.AbsoluteURLTranslation = true; });
  site.Options().Update([&](SiteOptions& o) { o.ContentTranslation = true; });
  flag = false;
  EXPECT_TRUE(site.Options().Get()->TranslationForContentType("text/html", flag));
  EXPECT_TRUE(flag);
  EXPECT_TRUE(site.Options().Get()->TranslationForContentType("text/css", flag));
  EXPECT_FALSE(flag);
  // The comparison behind the flag is case-sensitive: "TEXT/HTML" is still translated, but does
  // not get the flag that "text/html" got above.
  EXPECT_TRUE(site.Options().Get()->TranslationForContentType("TEXT/HTML", flag));
  EXPECT_FALSE(flag);
  site.Options().Update([&](SiteOptions& o) { o.ContentTranslation = false; });
  // Preset to true so that the false found afterwards can only have been written by the call.
  flag = true;
  EXPECT_TRUE(site.Options().Get()->TranslationForContentType("text/html", flag));
  EXPECT_FALSE(flag);
}

TEST_F(SiteOptionsTest, HostNameCache) {
  ReverseProxyPermissions site("H");
  site.StoreHostName("10.0.0.1", "one.test");
  // Storing an address again replaces its name; the lookup below gets "uno.test", not "one.test".
  site.StoreHostName("10.0.0.1", "uno.test");
  site.StoreHostName("10.0.0.2", "two.test");
  EXPECT_EQ(site.FindHostName("10.0.0.1"), "uno.test");
  // A miss is an empty string, which is what lets the counting loop below use empty() to mean "not
  // held".
  EXPECT_EQ(site.FindHostName("10.0.0.3"), "");
  site.ClearHostNameCache();
  EXPECT_EQ(site.FindHostName("10.0.0.2"), "");

  // The cache was just cleared, so only these entries compete for room: five more than fit,
  // numbered 0 to the limit plus 4.
  for (size_t i = 0; i < ReverseProxyPermissions::kMaxHostNameCacheEntries + 5; ++i) {
    site.StoreHostName("a" + std::to_string(i), "h");
  }
  // Bounded, and the newest entry is always kept.
  EXPECT_EQ(site.FindHostName("a" + std::to_string(ReverseProxyPermissions::kMaxHostNameCacheEntries + 4)), "h");
  size_t held = 0;
  for (size_t i = 0; i < ReverseProxyPermissions::kMaxHostNameCacheEntries + 5; ++i) {
    held += site.FindHostName("a" + std::to_string(i)).empty() ? 0 : 1;
  }
  // Held must equal the limit exactly, not just stay under it: an overflow that emptied the whole
  // cache would pass the newest-entry check but fail here.
  EXPECT_EQ(held, ReverseProxyPermissions::kMaxHostNameCacheEntries);
}

TEST_F(SiteOptionsTest, CompressionLevelByType) {
  ReverseProxyPermissions site("C");
  site.Compression().Update([&](CompressionSettings& c) { c.MaxSize = 1000; });
  // One line can give several types a single level: both words before the "*" get "9".
  site.Compression().Update([&](CompressionSettings& c) { c.Types.emplace_back("text/html text/css*9"); });
  site.Compression().Update([&](CompressionSettings& c) { c.Types.emplace_back("no-star-line"); });
  site.Compression().Update([&](CompressionSettings& c) { c.Types.emplace_back("image/png*1"); });
  site.Compression().Update([&](CompressionSettings& c) { c.Types.emplace_back("text/css*2"); });       // an earlier line named it
  site.Compression().Update([&](CompressionSettings& c) { c.Types.emplace_back("a  b*3"); });            // a doubled blank gives an empty word
  // The level is the whole text after "*"; the walk cuts at blanks first,
  // so the last type here is taken as "x/two*4".
  site.Compression().Update([&](CompressionSettings& c) { c.Types.emplace_back("x/one x/two*4 5"); });
  const struct {
    const char* type;
    const char* level;
  } cases[] = {
      {"text/html", "9"}, {"TEXT/CSS", "9"}, {"image/png", "1"}, {"b", "3"}, {"a", "3"},
      {"a  b", "3"},      {"x/one", "4 5"},  {"x/two*4", "4 5"}, {"x/two", "0"},   {"no-star-line", "0"}, {"text", "0"},
  };
  // Lookup ignores case and needs a whole word, so "TEXT/CSS" gives "9" but "text" gives "0". The
  // full text before the "*" matches too, as "a  b" shows. An unknown type and a line without "*"
  // both give "0", the same answer as compression switched off.
  for (const auto& c : cases) EXPECT_EQ(site.Compression().Get()->LevelOf(c.type), c.level) << c.type;

  std::vector<std::string> types, levels;
  // Unlike the lookup, the split keeps the text before "*" whole. Six lines were added and one is
  // dropped, so the last line added sits at index 4 in both lists.
  site.Compression().Get()->SplitTypes(types, levels);
  EXPECT_EQ(types.size(), 5u);  // the line without "*" is left out
  EXPECT_EQ(types[0], "text/html text/css");
  EXPECT_EQ(levels[4], "4 5");

  // A change is seen at once, and a maximum of 0 switches compression off.
  site.Compression().Update([](CompressionSettings& c) { c.JoinTypes({"text/html", "text/plain", "extra"}, {"7", "3"}); });
  // Joining replaces the old list and stops at the shorter input: three types with two levels
  // leave two lines, and "extra" is lost.
  EXPECT_EQ(static_cast<int>(site.Compression().Get()->Types.size()), 2);
  EXPECT_EQ(site.Compression().Get()->Types[1], "text/plain*3");
  EXPECT_EQ(site.Compression().Get()->LevelOf("text/html"), "7");
  site.Compression().Update([&](CompressionSettings& c) { c.MaxSize = 0; });
  EXPECT_EQ(site.Compression().Get()->LevelOf("text/html"), "0");
}

TEST_F(SiteOptionsTest, CacheExceptions) {
  ReverseProxyPermissions site("X");
  // Words are stored in lower case, each followed by one blank. An empty word ends the list, so a
  // doubled blank drops everything after it and a leading blank drops everything.
  const struct {
    const char* text;
    const char* stored;
  } cases[] = {
      {"GIF jpg", "gif jpg "},
      {"GIF  jpg", "gif "},
      {" gif", ""},
      {"", ""},
      {"png", "png "},
  };
  for (const auto& c : cases) {
    site.SetCacheExceptions(c.text);
    EXPECT_EQ(site.GetCacheExceptions(), c.stored) << c.text;
  }
  site.SetCacheExceptions("gif jpg");
  EXPECT_TRUE(site.IsCacheException("JPG"));
  EXPECT_FALSE(site.IsCacheException("jpeg"));
}

TEST_F(SiteOptionsTest, ErrorPagesLiveInTheSitesSection) {
  // The default site, in either case, uses Ky.ini and the plain section name; a named site has its
  // own file and its name added to the section.
  const struct {
    const char* site;
    const char* file;
    const char* section;
  } cases[] = {
      {"Default", "Ky.ini", "HTTPServerData"},
      {"default", "Ky.ini", "HTTPServerData"},
      {"Shop", "Ky - Shop - 1.ini", "HTTPServerData-Shop"},
  };
  for (const auto& c : cases) {
    ForgetCachedFiles();
    {
      ReverseProxyPermissions site(c.site);
      site.ErrorPages().Update([&](ErrorPageSettings& p) { p.Error401 = "/e/401.html"; });
      site.ErrorPages().Update([&](ErrorPageSettings& p) { p.Error501 = "/e/missing.html"; });
      site.SaveErrorPages();
    }
    TMemIniFile file(folder_ + c.file);
    EXPECT_EQ(file.ReadString(c.section, "WebServerError401Answer", "<none>"), "/e/401.html") << c.site;
    EXPECT_EQ(file.ReadString(c.section, "WebServerError403Answer", "<none>"), "") << c.site;
    ReverseProxyPermissions again(c.site);
    again.LoadErrorPages();
    // The path comes back as plain text; no such page exists in the test folder, and neither
    // saving nor loading minds.
    EXPECT_EQ(again.ErrorPages().Get()->Error501, "/e/missing.html");
    EXPECT_EQ(again.ErrorPages().Get()->Error404, "");
  }
}

TEST_F(SiteOptionsTest, OptionsRoundTripThroughTheFile) {
  {
    ReverseProxyPermissions site("O");
    site.Options().Update([&](SiteOptions& o) { o.KeepAliveEnabled = false; o.KeepAliveTimeout = 15; o.RequestTimeout = 25; });
    site.Options().Update([&](SiteOptions& o) { o.PersistentCookies = true; });
    // The rules are comma text: the quotes keep "Via: a, b" as one entry, while the unquoted "X-A:
    // 1" breaks at its blank into "X-A:" and "1".
    site.SetHeaderRewriteRules(true, "\"Via: a, b\",X-A: 1", false, "");
    site.SaveOptions();
  }
  // Without this the load below could be answered from the cached ini object and would prove
  // nothing about the file.
  ForgetCachedFiles();
  ReverseProxyPermissions site("O");
  site.LoadOptions();
  bool enabled = true;
  int32_t keepAlive = 0, request = 0;
  enabled = site.Options().Get()->KeepAliveEnabled;
  keepAlive = site.Options().Get()->KeepAliveTimeout;
  request = site.Options().Get()->RequestTimeout;
  EXPECT_FALSE(enabled);
  EXPECT_EQ(keepAlive, 15);
  EXPECT_EQ(request, 25);
  EXPECT_TRUE(site.Options().Get()->PersistentCookies);
  // The header rules were set apart from the options, yet SaveOptions and LoadOptions carry them
  // as well.
  const auto header = site.GetRewriteRules().GetHeaderRewriteRules();
  EXPECT_TRUE(header->Enabled);
  EXPECT_FALSE(header->LineByLine);
  EXPECT_EQ(header->Request.Texts(), (std::vector<std::string>{"Via: a, b", "X-A:", "1"}));
}

}  // namespace
}  // namespace ky::test
