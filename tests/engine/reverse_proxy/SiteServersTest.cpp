// A site's back-end servers seen through the site configuration: the
// fixture's lists, administration edits that rename keys in the rules and
// reach the file, the choice for a matched rule, and administration racing
// requests.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "SiteTestSupport.h"
#include "engine/reverse_proxy/ReverseProxyPermissions.h"
#include "platform/IniFile.h"

namespace ky::test {
namespace {

class SiteServersTest : public SiteFolderTest {};

const char* kFixtureServers =
    "10.0.0.5:80/*50*4097*128*0*0*No,backend.example:8443/app*60*12*100*0*0*Yes";

TEST_F(SiteServersTest, FixtureServersFailoverAndChoiceForItsRules) {
  CopyFixture();
  uint64_t draw = 0;
  ReverseProxyPermissions site("Shop", [&](uint64_t total) { return draw < total ? draw : total - 1; });
  site.LoadAll();

  EXPECT_EQ(site.GetServersData(), kFixtureServers);
  EXPECT_EQ(site.GetRedirectServersData(), "mirror.example:80/*50*4097*No*Yes*No");
  EXPECT_EQ(site.GetServerSettings("https://backend.example:8443/app"),
            "Yes***0*TrustedCABundle.pem*0**1080*0*0*1.1**8080*");
  EXPECT_EQ(site.GetServerSettings("http://backend.example:8443/app"), "");  // other TLS class
  EXPECT_EQ(site.GetFailoverSettings(), (FailoverSettings{5, 300, 20}));

  // Capacities 50 and 60: draws 0..49 take the first server, 50..109 the
  // second (its ping 12 is under the limit 20).
  auto cart = site.FindURLRule("http://shop.example/cart/item", true, nullptr, false);
  ASSERT_NE(cart, nullptr);
  const struct {
    uint64_t draw;
    std::vector<std::string> tried;
    const char* scheme;
    const char* host;
    const char* port;
    const char* path;
  } cases[] = {
      {49, {}, "http", "10.0.0.5", "80", "/"},
      {50, {}, "ssl", "backend.example", "8443", "/app"},
      {0, {"http://10.0.0.5:80/"}, "ssl", "backend.example", "8443", "/app"},
      {0, {"http://10.0.0.5:80/", "ssl://backend.example:8443/app"}, "http", "", "80", ""},
  };
  for (const auto& c : cases) {
    draw = c.draw;
    BackEndChoice choice;
    site.ChooseBackEnd(*cart, c.tried, choice);
    EXPECT_EQ(choice.Scheme, c.scheme) << c.draw;
    EXPECT_EQ(choice.Host, c.host) << c.draw;
    EXPECT_EQ(choice.Port, c.port) << c.draw;
    EXPECT_EQ(choice.Path, c.path) << c.draw;
    EXPECT_FALSE(choice.Redirect);
    if (*c.host != '\0') {
      ASSERT_NE(choice.Options, nullptr);
      EXPECT_EQ(choice.Options->UseSsl, choice.Scheme == "ssl");
    }
  }

  // The sticky and keep-current forms read the same rule.
  BackEndChoice sticky;
  draw = 0;
  site.ChooseBackEndById(*cart, {}, MakeServerId("ssl://backend.example:8443/app"), sticky);
  EXPECT_EQ(sticky.Host, "backend.example");
  BackEndChoice kept = sticky;
  kept.Path = "/app/";  // a connection's current path ends in "/"
  draw = 0;
  EXPECT_TRUE(site.ChooseBackEndKeepingCurrent(*cart, {}, true, kept));
  EXPECT_EQ(kept.Host, "backend.example");

  auto wildcard = site.FindURLRule("http://www.example/", true, nullptr, false);
  BackEndChoice redirect;
  site.ChooseBackEnd(*wildcard, {}, redirect);
  EXPECT_TRUE(redirect.Redirect);
  EXPECT_EQ(redirect.RedirectCode, "301");
  EXPECT_EQ(redirect.Scheme, "rdhttp");
  EXPECT_EQ(redirect.Host, "mirror.example");

  // A rule's lists are read at each choice: a change shows at once.
  cart->SetTargetServers({"ssl://backend.example:8443/app"});
  draw = 0;
  BackEndChoice after;
  site.ChooseBackEnd(*cart, {}, after);
  EXPECT_EQ(after.Host, "backend.example");
}

TEST_F(SiteServersTest, EditsRenameAndRemoveKeysInEveryRuleAndReachTheFile) {
  CopyFixture();
  {
    ReverseProxyPermissions site("Shop");
    site.LoadAll();
    ASSERT_TRUE(site.AddURLData("http://api.example/"));
    auto api = site.FindURLRuleByName("http://api.example/");
    // Typed in another case: the exact-key choice finds no record until the
    // edit below renames the entry to the record's key.
    api->SetTargetServers({"HTTP://10.0.0.5:80/", "ssl://backend.example:8443/app"});
    BackEndChoice before;
    site.ChooseBackEnd(*api, {"ssl://backend.example:8443/app"}, before);
    EXPECT_EQ(before.Host, "");

    // The administration program sends the whole list with one capacity changed.
    site.SetServersData("10.0.0.5:80/*80*4097*128*0*0*No,backend.example:8443/app*60*12*100*0*0*Yes", true);
    EXPECT_EQ(api->GetTargetServers(),
              (std::vector<std::string>{"http://10.0.0.5:80/", "ssl://backend.example:8443/app"}));
    auto cart = site.FindURLRuleByName("http://shop.example/cart");
    EXPECT_EQ(cart->GetTargetServers(),
              (std::vector<std::string>{"http://10.0.0.5:80/", "ssl://backend.example:8443/app"}));
    BackEndChoice renamed;
    site.ChooseBackEnd(*api, {"ssl://backend.example:8443/app"}, renamed);
    EXPECT_EQ(renamed.Host, "10.0.0.5");

    // Removing a server takes its key out of every rule; without the flag
    // the rules are left alone.
    site.SetServersData("10.0.0.5:80/*80*4097*128*0*0*No", true);
    EXPECT_EQ(cart->GetTargetServers(), std::vector<std::string>{"http://10.0.0.5:80/"});
    EXPECT_EQ(api->GetTargetServers(), std::vector<std::string>{"http://10.0.0.5:80/"});
    site.SetRedirectServersData("", false);
    EXPECT_EQ(site.FindURLRuleByName("*://*.example/")->GetTargetRedirServers(),
              std::vector<std::string>{"rdhttp://mirror.example:80/"});
    site.SetRedirectServersData("mirror.example:80/*50*4097*No*No*Yes", true);
    site.SetRedirectServersData("", true);
    EXPECT_TRUE(site.FindURLRuleByName("*://*.example/")->GetTargetRedirServers().empty());

    site.SetFailoverSettings({7, 0, 4096});
    site.SaveAll();
  }
  TMemIniFile saved(folder_ + kFixtureFile);
  EXPECT_EQ(saved.ReadString("ServerData", "Servers", ""), "10.0.0.5:80/*80*4097*128*0*0");
  // The changed server was added anew, with fresh options.
  EXPECT_EQ(saved.ReadString("ServerData", "Settings", ""), ConnectionOptionsText(HTTPClientConnectionOptions{}));
  EXPECT_EQ(saved.ReadString("ServerData", "Redirection Servers", "<missing>"), "");
  EXPECT_EQ(saved.ReadString("HTTPServerData-http://shop.example/cart", "TargetServers", ""), "http://10.0.0.5:80/");
  EXPECT_EQ(saved.ReadString("HTTPServerData-http://api.example/", "TargetServers", ""), "http://10.0.0.5:80/");
  EXPECT_EQ(saved.ReadString("HTTPServerData-Shop", "Max Failure Limit", ""), "7");
  EXPECT_EQ(saved.ReadString("HTTPServerData-Shop", "Failure Expire Period", ""), "0");
  EXPECT_EQ(saved.ReadString("HTTPServerData-Shop", "Preferred Server Ping Limit", ""), "4096");

  // And loads back as saved.
  ForgetCachedFiles();
  ReverseProxyPermissions again("Shop");
  again.LoadAll();
  EXPECT_EQ(again.GetServersData(), "10.0.0.5:80/*80*4097*128*0*0*No");
  EXPECT_EQ(again.GetFailoverSettings(), (FailoverSettings{7, 0, 4096}));
}

TEST_F(SiteServersTest, BadServerListsLoadAndSaveBack) {
  // Missing fields repeat the last one read (a lone host is also its port
  // and path), a negative number wraps as an unsigned one would, an empty
  // entry is a server without a host; more settings than servers are
  // ignored; counts of requests and failures start at 0. A 100,000-entry
  // list loads whole.
  std::string many;
  for (int i = 0; i < 100000; ++i) many += (i ? ",r" : "r") + std::to_string(i % 10) + ":/";
  WriteFile("Ky - Odd - 1.ini",
            "[ServerData]\r\n"
            "Servers=a.test,b.test:81/x*-5,,c.test:82/*1*2*3*4*5*6*7*8\r\n"
            "Settings=Yes,No,No,No,No,No\r\n"
            "Redirection Servers=" + many + "\r\n"
            "[HTTPServerData-Odd]\r\n"
            "Max Failure Limit=-3\r\n"
            "Failure Expire Period=abc\r\n");
  const std::string expected =
      "a.test:a.test/a.test*50*4097*128*0*0*Yes,"
      "b.test:81/x*4294967291*4294967291*4294967291*0*0*No,"
      ":/*50*4097*128*0*0*No,"
      "c.test:82/*1*2*3*0*0*No";
  {
    ReverseProxyPermissions site("Odd");
    site.LoadAll();
    EXPECT_EQ(site.GetServersData(), expected);
    EXPECT_EQ(site.ServerPool().Snapshot()->RedirectServers.size(), 100000u);
    EXPECT_EQ(site.GetFailoverSettings(), (FailoverSettings{4294967293u, 600, 10}));
    site.SaveAll();
  }
  ForgetCachedFiles();
  ReverseProxyPermissions again("Odd");
  again.LoadAll();
  EXPECT_EQ(again.GetServersData(), expected);
  EXPECT_EQ(again.ServerPool().Snapshot()->RedirectServers.size(), 100000u);
}

TEST_F(SiteServersTest, SettingsTooLongForTheFileNeverPairWithOtherServers) {
  // "Servers" and "Settings" pair by position. Here the new settings line
  // would be longer than the file may hold while the new server line fits:
  // both keep their stored values, so c never loads with b's options.
  const std::string longPath(600 * 1024, 'p');
  WriteFile("Ky - Long - 1.ini",
            "[ServerData]\r\n"
            "Servers=a:80/*50*4097*128*0*0,b:80/*50*4097*128*0*0,c:80/*50*4097*128*0*0\r\n"
            "Settings=No*" + longPath + ",Yes,No\r\n");
  {
    ReverseProxyPermissions site("Long");
    site.LoadAll();
    site.SetServerSettings("http://c:80/", "No*" + longPath);
    site.SetServersData("a:80/*50*4097*128*0*0*No,c:80/*50*4097*128*0*0*No", true);  // b goes
    site.SaveAll();
  }
  ForgetCachedFiles();
  ReverseProxyPermissions again("Long");
  again.LoadAll();
  EXPECT_EQ(again.GetServersData(),
            "a:80/*50*4097*128*0*0*No,b:80/*50*4097*128*0*0*Yes,c:80/*50*4097*128*0*0*No");
}

// Administration edits on one thread (server edits that rename keys in the
// rules under the server list lock, rule edits under the rule-list lock,
// saves under the ini lock) while request threads match rules and choose
// servers. Run under ThreadSanitizer too; a lock-order fault shows as a
// hang, which the watchdog turns into a failure.
TEST_F(SiteServersTest, AdministrationRacesMatchingAndChoice) {
  ReverseProxyPermissions site("Race");
  site.LoadAll();
  const std::string both = "a.test:80/*50*4097*128*0*0*No,B.test:80/*60*4097*128*0*0*No";
  const std::string bothReweighted = "a.test:80/*50*4097*128*0*0*No,B.test:80/*70*4097*128*0*0*No";
  site.SetServersData("a.test:80/*50*4097*128*0*0*No", true);
  site.SetServersData(both, true);
  site.SetRedirectServersData("r.test:80/*50*4097*No*No*No", true);
  ASSERT_TRUE(site.AddURLData("http://shop.test/"));
  ASSERT_TRUE(site.SetURLData("http://shop.test/", "http://a.test:80/,HTTP://B.test:80/,rdhttp://r.test:80/"));

  std::mutex doneLock;
  std::condition_variable doneSignal;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(doneLock);
    if (!doneSignal.wait_for(lock, std::chrono::seconds(120), [&] { return done; })) {
      std::fputs("AdministrationRacesMatchingAndChoice: no progress for 120 s (lock-order fault?)\n", stderr);
      std::_Exit(1);
    }
  });

  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::atomic<int> chosen{0};
  std::vector<std::thread> requests;
  for (int t = 0; t < 3; ++t) {
    requests.emplace_back([&, t] {
      const std::string sticky = MakeServerId("http://a.test:80/");
      for (int round = 0; !stop.load() || round < 200; ++round) {
        auto rule = site.FindURLRule("http://shop.test/page", true, nullptr, false);
        if (rule == nullptr) {
          ++wrong;
          continue;
        }
        BackEndChoice choice;
        switch ((round + t) % 3) {
          case 0: site.ChooseBackEnd(*rule, {}, choice); break;
          case 1: site.ChooseBackEndById(*rule, {}, sticky, choice); break;
          default:
            choice.Host = "a.test";
            choice.Path = "/";
            site.ChooseBackEndKeepingCurrent(*rule, {}, false, choice);
        }
        if (choice.Host == "a.test" || choice.Host == "b.test" || choice.Host == "r.test") {
          ++chosen;
        } else if (!choice.Host.empty()) {
          ++wrong;  // a server the rule never named
        }
        if (round % 50 == 0) site.ServerPool().AddServerFailure("a.test", "80");
      }
    });
  }
  // Saves back to back, with a short pause after each: a loop that takes
  // the ini lock again at once would hold the edits off for minutes under
  // ThreadSanitizer (a waiting thread seldom wins an unfair lock).
  std::thread saver([&] {
    while (!stop.load()) {
      site.SaveAll();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  for (int i = 0; i < 100; ++i) {
    site.SetServersData(i % 2 ? bothReweighted : both, true);  // renames B's key in the rule
    site.SetRedirectServersData(i % 2 ? "r.test:80/*50*4097*No*Yes*No" : "r.test:80/*50*4097*No*No*No", true);
    site.AddURLData("http://flip.test/");
    site.SetURLData("http://flip.test/", "http://a.test:80/");
    site.SetURLList("http://flip.test/,http://shop.test/");
    site.RemoveURLData("http://flip.test/");
    site.ServerPool().ResetServerFailures();
  }
  stop = true;
  for (auto& t : requests) t.join();
  saver.join();
  {
    std::lock_guard lock(doneLock);
    done = true;
  }
  doneSignal.notify_one();
  watchdog.join();

  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(chosen.load(), 0);
  // After the last rename the rule names the record by its exact key.
  EXPECT_EQ(site.FindURLRuleByName("http://shop.test/")->GetTargetServers(),
            (std::vector<std::string>{"http://a.test:80/", "http://b.test:80/"}));
}

}  // namespace
}  // namespace ky::test
