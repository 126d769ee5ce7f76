// Which URL rule governs a request: list order, schemes, wildcard hosts,
// path prefixes, parent steps, the default rule and the exact look-up.
#include <atomic>
#include <chrono>
#include <thread>

#include "SiteTestSupport.h"
#include "common/KyConstants.h"
#include "engine/reverse_proxy/ReverseProxyPermissions.h"

namespace ky::test {
namespace {

using UrlRuleMatchingTest = SiteFolderTest;

std::unique_ptr<ReverseProxyPermissions> SiteWithRules(const std::vector<std::string>& urls) {
  auto site = std::make_unique<ReverseProxyPermissions>("Match");
  for (const std::string& url : urls) site->AddURLRule(url, false);
  site->AddURLRule(kDefaultRuleUrl, false);
  return site;
}

std::string Matched(const ReverseProxyPermissions& site, std::string_view url, bool fallback = true) {
  std::string matched;
  auto rule = site.FindURLRule(url, fallback, &matched, false);
  if (rule == nullptr) return "<none>";
  EXPECT_EQ(rule->GetRuleURL(), matched);
  return matched;
}

TEST_F(UrlRuleMatchingTest, RequestsFindTheFirstMatchingRule) {
  struct Case {
    std::vector<std::string> rules;
    const char* request;
    const char* expected;
  };
  const Case cases[] = {
      // List order, scheme "*://" for any scheme, the default rule last.
      {{"http://shop.example/", "*://*.example/"}, "http://shop.example/cart/x", "http://shop.example/"},
      {{"http://shop.example/", "*://*.example/"}, "ssl://shop.example/cart", "*://*.example/"},
      {{"http://shop.example/", "*://*.example/"}, "http://other.test/", "*://Default"},
      {{"http://shop.example/", "*://*.example/"}, "http://SHOP.Example/CART", "http://shop.example/"},
      {{"http://shop.example/", "*://*.example/"}, "http://deep.sub.example/a/b", "*://*.example/"},
      // A path is a prefix of whole segments.
      {{"http://a.example/app"}, "http://a.example/app", "http://a.example/app"},
      {{"http://a.example/app"}, "http://a.example/APP/page", "http://a.example/app"},
      {{"http://a.example/app"}, "http://a.example/app/", "http://a.example/app"},
      {{"http://a.example/app"}, "http://a.example/application", "*://Default"},
      // The earlier rule wins whatever the lengths.
      {{"http://x.test/", "http://x.test/deep/"}, "http://x.test/deep/1", "http://x.test/"},
      {{"http://x.test/deep/", "http://x.test/"}, "http://x.test/deep/1", "http://x.test/deep/"},
      {{"http://x.test/deep/", "http://x.test/"}, "http://x.test/other", "http://x.test/"},
      // Schemes compare exactly, case included.
      {{"ssl://s.test/"}, "http://s.test/", "*://Default"},
      {{"ssl://s.test/"}, "ssl://s.test/x", "ssl://s.test/"},
      {{"HTTP://u.test"}, "http://u.test", "*://Default"},
      {{"HTTP://u.test"}, "HTTP://u.test/x", "HTTP://u.test"},
      // Host masks: a "*" inside a label, and a mask matching sub-domains.
      {{"*://img*.cdn.test/"}, "http://img01.cdn.test/a.png", "*://img*.cdn.test/"},
      {{"*://img*.cdn.test/"}, "http://www.cdn.test/", "*://Default"},
      {{"*://cdn.test/"}, "http://a.b.cdn.test/", "*://cdn.test/"},
      // A rule without a scheme is taken as "*://" when it is created.
      {{"plain.test/p"}, "ssl://plain.test/p/q", "*://plain.test/p"},
      // The parent walk ends at "http:", searched as a host with any scheme.
      {{"*://http:"}, "http://nothing.test/a/b", "*://http:"},
      {{"*://http:"}, "ssl://nothing.test/a", "*://Default"},
      // An empty host matches every host.
      {{"*://"}, "ssl://any.test/x", "*://"},
      // Hosts are matched in the form requests carry them: no trailing
      // dot, names in their ASCII (xn--) form; one that names no host
      // matches none.
      {{"http://admin.test./"}, "http://admin.test/x", "http://admin.test./"},
      {{"*://bücher.test/"}, "http://xn--bcher-kva.test/s", "*://bücher.test/"},
      {{"*://*.Bücher.test/"}, "ssl://www.xn--bcher-kva.test/", "*://*.Bücher.test/"},
      {{"*://a..test/"}, "http://other.test/", "*://Default"},
      {{"*://a.test../"}, "http://other.test/", "*://Default"},
  };
  for (const Case& c : cases) {
    auto site = SiteWithRules(c.rules);
    EXPECT_EQ(Matched(*site, c.request), c.expected) << c.request;
  }
}

TEST_F(UrlRuleMatchingTest, WithoutFallbackUnmatchedRequestsFindNothing) {
  auto site = SiteWithRules({"http://a.test/"});
  EXPECT_EQ(Matched(*site, "http://b.test/x", false), "<none>");
  EXPECT_EQ(Matched(*site, "http://a.test/x", false), "http://a.test/");
}

TEST_F(UrlRuleMatchingTest, ExactLookUpFindsOnlyTheRuleOfThatURL) {
  auto site = SiteWithRules({"*://*.example/", "http://a.example/app"});
  struct Case {
    const char* url;
    const char* expected;
  };
  const Case cases[] = {
      {"*://Default", "*://Default"},
      {"default", "*://Default"},
      {"http://nohost.test", "<none>"},
      {"http://A.EXAMPLE/APP/", "http://a.example/app"},
      {"HTTP://a.example/app", "<none>"},
      {"a.example/app", "<none>"},
      {"*://*.example", "*://*.example/"},
      {"http://b.example/", "<none>"},  // would be served by the wildcard rule, but is not its URL
  };
  for (const Case& c : cases) {
    auto rule = site->GetURLRule(c.url, true);
    EXPECT_EQ(rule ? rule->GetRuleURL() : "<none>", c.expected) << c.url;
  }
}

TEST_F(UrlRuleMatchingTest, HeldRuleOutlivesItsDeletion) {
  auto site = SiteWithRules({"http://gone.test/"});
  auto held = site->FindURLRule("http://gone.test/x", true, nullptr, false);
  auto snapshot = site->GetRuleListSnapshot();
  ASSERT_NE(held, nullptr);
  held->Limits().Update([&](LimitSettings& l) { l.Bandwidth = 5; });
  EXPECT_TRUE(site->RemoveURLData("http://gone.test/"));
  // The connection still reads its rule; new requests no longer find it.
  EXPECT_EQ(held->GetRuleURL(), "http://gone.test/");
  EXPECT_EQ(held->Limits().Get()->Bandwidth, 5);
  EXPECT_EQ(Matched(*site, "http://gone.test/x"), "*://Default");
  EXPECT_EQ(site->FindURLRule("http://gone.test/x", true, nullptr, false, snapshot.get()), held);
}

TEST_F(UrlRuleMatchingTest, MatchingRunsWhileTheAdministratorChangesRules) {
  auto site = SiteWithRules({"http://stay.test/"});
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::thread reader([&] {
    while (!stop.load()) {
      std::string matched;
      auto rule = site->FindURLRule("http://stay.test/a", true, &matched, false);
      if (rule == nullptr || matched != "http://stay.test/") ++wrong;
      auto other = site->FindURLRule("http://flip.test/a", true, &matched, false);
      if (other == nullptr) ++wrong;
    }
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < end) {
    site->AddURLData("http://flip.test/");
    site->SetURLList("http://flip.test/,http://stay.test/");
    site->EditURLData("http://flip.test/", "http://flop.test/");
    site->RemoveURLData("http://flop.test/");
  }
  stop = true;
  reader.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(UrlRuleMatchingTest, BandwidthCountersResetOncePerSecondWhateverTheCallers) {
  auto site = SiteWithRules({"http://a.test/"});
  auto rule = site->GetURLRule("http://a.test/", true);
  rule->Limits().SetBandwidthBytes(10);
  site->ResetRuleBandwidth(5000);
  EXPECT_EQ(rule->Limits().GetBandwidthBytes(), 0);
  rule->Limits().SetBandwidthBytes(10);
  site->ResetRuleBandwidth(5400);  // the second listener's tick
  EXPECT_EQ(rule->Limits().GetBandwidthBytes(), 10);
  site->ResetRuleBandwidth(6000);
  EXPECT_EQ(rule->Limits().GetBandwidthBytes(), 0);
}

}  // namespace
}  // namespace ky::test
