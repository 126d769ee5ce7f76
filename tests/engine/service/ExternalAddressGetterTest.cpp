// The external-address getter driven by the container's timer against the
// fake address service on loopback.
#include "engine/service/ExternalAddressGetter.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "../../e2e/peers/FakeWebService.h"
#include "tests/engine/service/FakeListeners.h"
#include "platform/DateTime.h"

namespace ky {
namespace {

using Rule = test::FakeWebService::Rule;
using test::EventLog;
using test::FakeParts;

// MakeContainer must run before Refresh or WaitIdle, because container_ is null until then. The
// fake service answers real requests over loopback, so nothing completes until the test's own loop
// is run.
class AddressGetterTest : public test::DataFolderTest {
 protected:
  // A container whose address getter asks the fake service's /list, with a
  // private LAN address.
  serverContainer& MakeContainer(const std::string& serviceUrl, const std::string& lan = "192.168.1.5") {
    // The settings go to disk first, since the container reads Ky.ini while it is being built.
    WriteKyIni("[ServerData]\r\nIPGetterServiceURL=" + serviceUrl + "\r\n");
    // On a second call the new container is built before the old one is destroyed, so for a moment
    // both exist and both log to log_. References returned earlier dangle from here on.
    container_ = std::make_unique<serverContainer>(FakeParts(&log_));
    container_->GetAddressGetter().SetLanAddressSource([lan] { return lan; });
    // Drops whatever building the new container and destroying the old one logged, so that a test
    // sees only what its own calls cause.
    log_.lines.clear();
    return *container_;
  }
  bool WaitIdle() {
    // The request can only finish while this thread's loop runs, so waiting means running the
    // loop. The answer is false if the request is still pending after five seconds.
    return test::RunUntilTrue(*loop_, [&] { return !container_->GetAddressGetter().IsWebRequestPending(); }, 5000);
  }
  // One refresh, as the container's timer makes it every five minutes.
  void Refresh() {
    // This call only starts the request; its result can be checked once WaitIdle has seen it end.
    container_->RefreshExternalAddress();
    ASSERT_TRUE(WaitIdle());
  }
  std::vector<std::string> Paths() const {
    std::vector<std::string> paths;
    for (const auto& r : service_.Requests()) paths.push_back(r.path);
    return paths;
  }
  void TearDown() override {
    // The container goes before the base class frees the loop and the folder. Left to the member
    // destructors, it would outlive the loop it runs on.
    container_.reset();
    test::DataFolderTest::TearDown();
  }

  test::FakeWebService service_;
  // The fakes keep this object's address, so it is declared before container_ and destroyed after
  // it.
  EventLog log_;
  std::unique_ptr<serverContainer> container_;
};

TEST_F(AddressGetterTest, AddressFromAPageOfTheListGoesToTheUpdater) {
  ASSERT_GT(service_.Port(), 0);
  // The service puts its own port in place of {port}. The empty line ends the list, so the URL
  // after it is never taken: the stored list holds /ip alone.
  service_.SetScenario({{"/list", "", 200, "http://127.0.0.1:{port}/ip\r\n\r\nhttp://ignored.example/\r\n", ""},
                        {"/ip", "", 200, " 203.0.113.7\r\n", ""}});
  serverContainer& container = MakeContainer(service_.Url("/list"));
  Refresh();
  EXPECT_EQ(Paths(), (std::vector<std::string>{"/list", "/ip"}));
  EXPECT_EQ(container.GetIPStatusString(), "LAN IP: 192.168.1.5, WAN IP: 203.0.113.7");
  EXPECT_EQ(container.GetExternalAddress(), "203.0.113.7");
  EXPECT_EQ(log_.lines, std::vector<std::string>{"dyndns:update 203.0.113.7"});
  EXPECT_EQ(container.GetIPGetterURLList().Items(), std::vector<std::string>{service_.Url("/ip")});
  const std::string agent = "Brantlow Vemt/KyProxy";
  EXPECT_EQ(container.GetAddressGetter().WebClient().Agent, agent);

  // Within six minutes the list is reused; after that it is fetched again.
  Refresh();
  // Two requests from the first refresh and one from this one: /ip was asked again without /list.
  EXPECT_EQ(Paths().size(), 3u);
  EXPECT_EQ(Paths().back(), "/ip");
  // Only the wall clock jumps, by 420000 ms, which is past the six minutes. The monotonic time
  // starts at its present value, so the request does not look old to the time-out check.
  ManualClock clock(NowUnixMs() + 7 * 60000, NowMonotonicMs());
  ScopedClockOverride scoped(clock);
  Refresh();
  // Three requests so far plus /list and /ip again make five, which puts the renewed /list at
  // index 3.
  EXPECT_EQ(Paths().size(), 5u);
  EXPECT_EQ(Paths()[3], "/list");
  // The list and its time are saved with Ky.ini.
  container.SaveSettings();
  EXPECT_EQ(DiskIni().ReadString("ServerData", "IPGetterURLList", ""), service_.Url("/ip"));
  // The clock override is still in force, so Now() gives the held time at which the list was
  // fetched, and the tolerance only has to absorb rounding in the saved text.
  EXPECT_NEAR(DiskIni().ReadFloat("ServerData", "IPGetterURLTime", 0), Now(), 1e-6);
}

TEST_F(AddressGetterTest, UnusableAnswersAndFailures) {
  ASSERT_GT(service_.Port(), 0);
  struct Case {
    const char* what;
    std::vector<Rule> rules;
    std::string wan;  // the status text's end
    // Left empty where the order of requests depends on a random pick; such a case takes the
    // second branch of the loop below.
    std::vector<std::string> paths;
  } cases[] = {
      {"not an address", {{"/list", "", 200, "http://127.0.0.1:{port}/ip\n", ""}, {"/ip", "", 200, "<html>", ""}},
       "unable to reach site", {"/list", "/ip"}},
      {"three fields", {{"/list", "", 200, "http://127.0.0.1:{port}/ip\n", ""}, {"/ip", "", 200, "203.0.113", ""}},
       "unable to reach site", {"/list", "/ip"}},
      {"a page instead of a list", {{"/list", "", 200, "<html>\nhttp://127.0.0.1:{port}/ip\n", ""}},
       "unable to reach site", {"/list"}},
      {"an empty list", {{"/list", "", 200, "", ""}}, "unable to reach site", {"/list"}},
      {"list refused", {{"/list", "", 500, "", ""}}, "unable to reach site", {"/list"}},
      {"proxy refused", {{"/list", "", 407, "", ""}}, "Proxy authentication failed.", {"/list"}},
      // The failing page leaves the list and the other one is asked at once.
      {"one page fails",
       {{"/list", "", 200, "http://127.0.0.1:{port}/bad\nhttp://127.0.0.1:{port}/good\n", ""},
        {"/bad", "", 503, "", ""},
        {"/good", "", 200, "198.51.100.1", ""}},
       "198.51.100.1", {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    service_.SetScenario(k.rules);
    // The cases share one service, so each notes how many requests were there already and looks
    // only at those after that.
    const size_t before = service_.Requests().size();
    serverContainer& container = MakeContainer(service_.Url("/list"));
    log_.lines.clear();
    Refresh();
    // This also holds for the case with two pages whichever is picked first, because a failure of
    // /bad leads to /good within the same refresh.
    EXPECT_EQ(container.GetIPStatusString(), "LAN IP: 192.168.1.5, WAN IP: " + k.wan);
    const std::vector<std::string> all = Paths();
    const std::vector<std::string> paths(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    if (!k.paths.empty()) {
      EXPECT_EQ(paths, k.paths);
      // With no address from outside, the container answers with the LAN address, and the updater
      // hears nothing.
      EXPECT_EQ(container.GetExternalAddress(), "192.168.1.5");
      EXPECT_TRUE(log_.lines.empty());
      // If only /list was asked, no page may have been stored. With two paths the list itself was
      // usable and only the page's answer was not, so either state is accepted.
      EXPECT_TRUE(container.GetIPGetterURLList().Empty() || k.paths.size() == 2);
    } else {
      // The page is picked at random: refresh until the failing one was tried.
      auto triedBad = [&] {
        // One copy serves both ends of the search; two calls to Paths() would give iterators into
        // different vectors.
        const auto now = Paths();
        return std::find(now.begin() + static_cast<std::ptrdiff_t>(before), now.end(), "/bad") != now.end();
      };
      // If both pages are equally likely, each refresh misses /bad half the time, so 40 more tries
      // make a miss throughout practically impossible.
      for (int i = 0; i < 40 && !triedBad(); ++i) Refresh();
      ASSERT_TRUE(triedBad());
      EXPECT_EQ(log_.lines.back(), "dyndns:update 198.51.100.1");
      EXPECT_EQ(container.GetIPGetterURLList().Items(), std::vector<std::string>{service_.Url("/good")});
      EXPECT_EQ(Paths().back(), "/good");
      EXPECT_EQ(container.GetIPStatusString(), "LAN IP: 192.168.1.5, WAN IP: 198.51.100.1");
    }
  }
}

TEST_F(AddressGetterTest, NothingIsAskedWhenOffOrWhenTheLanAddressIsPublic) {
  ASSERT_GT(service_.Port(), 0);
  // The scenario would give a usable address if asked, so the lack of requests below comes from
  // the getter and not from the service.
  service_.SetScenario({{"/list", "", 200, "http://127.0.0.1:{port}/ip\n", ""}, {"/ip", "", 200, "1.1.1.1", ""}});
  serverContainer& off = MakeContainer("");
  off.RefreshExternalAddress();
  EXPECT_FALSE(off.GetAddressGetter().IsWebRequestPending());
  EXPECT_EQ(off.GetIPStatusString(), "LAN IP: 192.168.1.5, WAN IP: -");
  // This destroys the first container, so `off` must not be used after this line.
  serverContainer& real = MakeContainer(service_.Url("/list"), "198.51.100.9");
  real.RefreshExternalAddress();
  EXPECT_FALSE(real.GetAddressGetter().IsWebRequestPending());
  EXPECT_EQ(real.GetIPStatusString(), "Real IP : 198.51.100.9");
  EXPECT_EQ(real.GetExternalAddress(), "198.51.100.9");
  // A condition that never holds runs the loop for the full 100 ms, giving a stray request time to
  // reach the service before the count is checked.
  test::RunUntilTrue(*loop_, [] { return false; }, 100);
  EXPECT_TRUE(service_.Requests().empty());
}

// The container's timer refreshes on its first tick and checks the request
// every second: one older than 15 s is ended with the time-out text.
TEST_F(AddressGetterTest, TimerRefreshesAndEndsARequestAfterFifteenSeconds) {
  ASSERT_GT(service_.Port(), 0);
  // The held answer keeps the request pending, so that only the time-out can end it.
  service_.SetScenario({{"/list", "", 200, "", "hold"}});
  ManualClock clock(NowUnixMs(), 1000000);
  ScopedClockOverride scoped(clock);
  serverContainer& container = MakeContainer(service_.Url("/list"));
  container.OnTimer();  // tick 0: refresh
  ASSERT_TRUE(test::RunUntilTrue(*loop_, [&] { return !service_.Requests().empty(); }, 5000));
  // The limit is exclusive: at exactly 15000 ms the request is still pending, and one more
  // millisecond ends it.
  clock.Advance(15000);
  container.OnTimer();
  test::RunUntilTrue(*loop_, [] { return false; }, 50);
  EXPECT_TRUE(container.GetAddressGetter().IsWebRequestPending());
  clock.Advance(1);
  container.OnTimer();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(container.GetIPStatusString(), "LAN IP: 192.168.1.5, WAN IP: Connection timed out.");
  // The updater's request is checked on the same ticks.
  EXPECT_EQ(static_cast<test::FakeDynDns*>(container.GetDynDns())->timeoutChecks, 3);
}

}  // namespace
}  // namespace ky
