// The updater on a real loop against the fake provider on loopback: both
// protocols and their answers, the time-out and the port flip, the 27-day
// rule on an injected clock, the request queue, and refused accounts.
#include <gtest/gtest.h>

#include "DynDnsTestFixture.h"
#include "platform/DateTime.h"
#include "platform/SysUtils.h"

namespace ky {
namespace {

using test::DynDnsTest;
using Rule = test::FakeWebService::Rule;
using Lines = std::vector<std::string>;

enum class Retry { Cleared, Set, Unchanged };

TEST_F(DynDnsTest, Type0AnswersBecomeStatusLines) {
  ASSERT_GT(provider_.Port(), 0);
  ProvidersAtFake();
  dynDNSInfoList& list = MakeList();
  struct Case {
    int status;
    std::string body;
    Lines lines;
    Retry retry;
    bool confirmed;  // last update set
  } cases[] = {
      {200, "good 1.2.3.4", {">IP updated.", "<Server returned: good 1.2.3.4"}, Retry::Cleared, true},
      {401, "badauth", {">The username or password specified are incorrect.", "!Server returned: badauth"},
       Retry::Set, false},
      {200, "nochg 1.2.3.4", {">IP has not changed.", "<Server returned: nochg 1.2.3.4"}, Retry::Cleared, true},
      {200, "nohost", {">The hostname specified does not exist.", "<Server returned: nohost"}, Retry::Set, false},
      {200, "badauth", {}, Retry::Unchanged, false},  // nothing is recorded for it
      {403, "abuse", {">The hostname specified is blocked for update abuse.", "!Server returned: abuse"}, Retry::Set,
       false},
      {407, "", {">Proxy authentication required. See Options menu for entering proxy credentials."}, Retry::Unchanged,
       false},
      {500, "oops", {">An unknown error occured.", "!Server returned: oops"}, Retry::Set, false},
  };
  int n = 0;
  for (const auto& k : cases) {
    const std::string name = "host" + std::to_string(n++) + ".example";
    SCOPED_TRACE(name);
    provider_.SetScenario({{"/nic/update", "hostname=" + name, k.status, k.body, ""}});
    const bool retryBefore = list.RetryFlag();
    list.AddDomain(name);
    list.SetParameters(name, "us er", "1.2.3.4", false, "0", "p&ss:w");
    ASSERT_TRUE(WaitIdle());
    const Lines all = Texts(name);
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[0], ">Your IP is initially set to 1.2.3.4");
    EXPECT_EQ(all[1].rfind(">Updating dyndns (", 0), 0u) << all[1];
    EXPECT_EQ(all[2], ">Connecting to server...");
    EXPECT_EQ(TextsFrom(name, 3), k.lines);
    const bool expected = k.retry == Retry::Set ? true : k.retry == Retry::Cleared ? false : retryBefore;
    EXPECT_EQ(list.RetryFlag(), expected);
    EXPECT_EQ(list.FindDomain(name)->lastUpdate != 0, k.confirmed);
  }
  // Every request: credentials in a Basic header, values percent-encoded.
  const auto requests = provider_.Requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/nic/update");
  EXPECT_EQ(requests[0].query, "system=dyndns&wildcards=nochg&hostname=host0.example&myip=1.2.3.4");
  EXPECT_EQ(requests[0].authorization, "Basic dXMgZXI6cCZzczp3");
}

TEST_F(DynDnsTest, Type1AnswerCodesAndPercentEncodedQuery) {
  ASSERT_GT(provider_.Port(), 0);
  ProvidersAtFake();
  dynDNSInfoList& list = MakeList();
  struct Case {
    std::string body;
    Lines lines;
    bool confirmed;
  } cases[] = {
      {"h.example:1\n", {">IP updated.", "<Server returned: 1"}, true},
      {"h.example:1\r\n", {">Update Error.", "<Server returned: 1\r"}, false},  // the CR is part of the code
      {"h.example:0\n", {">IP has not changed.", "<Server returned: 0"}, true},
      {"h.example:11\n", {">Group DNS updated sucessfully.", "<Server returned: 11"}, true},
      {"h.example:12\nmore", {">Group DNS has not changed.", "<Server returned: 12"}, true},
      {"h.example:2\n", {">No Such Host.", "<Server returned: 2"}, false},
      {"h.example:5\n", {">Too many updates please wait for an hour.", "<Server returned: 5"}, false},
      {"h.example:13\n", {">Domain does not have update client support.", "<Server returned: 13"}, false},
      {"h.example:1", {">Update Error.", "<Server returned: "}, false},  // no line end: no line
      {"x\nh:1\n", {">Update Error.", "<Server returned: "}, false},     // the ":" past the first line
  };
  int n = 0;
  for (const auto& k : cases) {
    const std::string name = "d" + std::to_string(n++) + ".example";
    SCOPED_TRACE(name);
    provider_.SetScenario({{"/ducupdate.php", "", 200, k.body, ""}});
    list.AddDomain(name);
    list.SetParameters(name, "u&ser", "1.2.3.4", false, "1", "p=ss word+%");
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(TextsFrom(name, 3), k.lines);
    EXPECT_EQ(list.RetryFlag(), !k.confirmed);
    EXPECT_EQ(list.FindDomain(name)->lastUpdate != 0, k.confirmed);
  }
  const auto requests = provider_.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].path, "/ducupdate.php");
  EXPECT_EQ(requests[0].query, "username=u%26ser&pass=p%3Dss%20word%2B%25&h%5B%5D=d0.example&ip=1.2.3.4");
  EXPECT_EQ(requests[0].authorization, "");
}

TEST_F(DynDnsTest, DomainsWithoutAccountOrOfAnotherTypeSendNothing) {
  ASSERT_GT(provider_.Port(), 0);
  ProvidersAtFake();
  dynDNSInfoList& list = MakeList();
  list.AddDomain("noaccount.example");
  list.SetParameters("noaccount.example", "", "10.0.0.7", false, "0", "pw");
  list.AddDomain("other.example");
  list.SetParameters("other.example", "user", "10.0.0.7", false, "2", "pw");
  RunFor(200);
  EXPECT_EQ(Texts("noaccount.example").size(), 2u);
  // A private address: the updater says it is behind NAT, but type 2 has no protocol.
  EXPECT_EQ(TextsFrom("other.example", 2), Lines{">Seems that you are behind a NAT device, connecting to server..."});
  EXPECT_TRUE(provider_.Requests().empty());
}

// A type-1 provider that never answers: after 15 s the request is ended with
// the time-out line, and the provider port flips 8245 -> 80 -> 8245.
TEST_F(DynDnsTest, TimeOutLineAndPortFlip) {
  test::FakeWebService provider8245(8245);
  if (provider8245.Port() != 8245) GTEST_SKIP() << "port 8245 on loopback is taken";
  provider8245.SetScenario({{"/ducupdate.php", "", 200, "h:1\n", "hold"}});
  ProvidersAtFake("8245");
  ManualClock clock(NowUnixMs(), 1000000);
  ScopedClockOverride scoped(clock);
  dynDNSInfoList& list = MakeList();
  list.AddDomain("h.example");
  list.SetParameters("h.example", "user", "1.2.3.4", false, "1", "pw");
  for (int i = 0; i < 500 && provider8245.Requests().empty(); ++i) RunFor(10);
  ASSERT_EQ(provider8245.Requests().size(), 1u);
  clock.Advance(15000);
  list.CheckRequestTimeout();  // not more than 15 s yet
  RunFor(50);
  EXPECT_TRUE(list.RequestRunning());
  clock.Advance(1);
  list.CheckRequestTimeout();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(TextsFrom("h.example", 3), Lines{">Cannot reach host. Connection timed out."});
  EXPECT_EQ(list.ProviderPort(), "80");
  EXPECT_TRUE(list.RetryFlag());
  EXPECT_EQ(DiskIni().ReadString("DynamicDNS", "HTTPPort", ""), "80");

  // The next request goes to port 80; nothing of ours listens there, so it
  // fails (or is answered by whatever does) and the port flips back.
  const size_t before = Texts("h.example").size();
  list.UpdateAddress("5.6.7.8", false);
  ASSERT_TRUE(WaitIdle());
  const Lines after = TextsFrom("h.example", before);
  ASSERT_FALSE(after.empty());
  if (after.back().rfind(">Host is unreachable. Winsock error #", 0) == 0) {
    EXPECT_EQ(list.ProviderPort(), "8245");
    EXPECT_NE(after.back().find("Please check your Internet connection and try again later."), std::string::npos);
    // And back on 8245 the fake answers: a status-200 answer keeps 8245.
    provider8245.SetScenario({{"/ducupdate.php", "", 200, "h:1\n", ""}});
    list.UpdateAddress("5.6.7.8", false);  // due: the retry flag is set
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Texts("h.example").back(), "<Server returned: 1");
    EXPECT_EQ(list.ProviderPort(), "8245");
    EXPECT_EQ(provider8245.Requests().size(), 2u);
  }
}

// The clock is injected: a domain last updated 28 days ago is updated even
// though the address did not change; one updated 26 days ago is not, and a
// run of such passes leaves one "no change" line.
TEST_F(DynDnsTest, TwentySevenDayRule) {
  ASSERT_GT(provider_.Port(), 0);
  provider_.SetScenario({{"/nic/update", "", 200, "nochg 1.2.3.4", ""}});
  ManualClock clock(DateTimeToUnixMs(EncodeDate(2024, 3, 10) + 0.5), 1000000);
  ScopedClockOverride scoped(clock);
  const TDateTime now = Now();
  const std::string scrambledPw = "\x8F\x88";  // "pw" complemented
  auto domain = [&](int i, const std::string& name, const std::string& autoDetect, TDateTime last) {
    const std::string n = std::to_string(i);
    return "Domain Name " + n + "=" + name + "\r\nUser Name " + n + "=user\r\nPassword " + n + "=" + scrambledPw +
           "\r\nType " + n + "=0\r\nAuto Detect IP " + n + "=" + autoDetect + "\r\nManual IP " + n +
           "=1.2.3.4\r\nLast Update " + n + "=" + FloatToStr(last) + "\r\n";
  };
  ProvidersAtFake("", "LastWANIP=1.2.3.4\r\nDomainCount=3\r\n" + domain(0, "old.example", "1", now - 28) +
                          domain(1, "recent.example", "1", now - 26) + domain(2, "manual.example", "0", now - 26));
  dynDNSInfoList& list = MakeList();
  ASSERT_EQ(list.Domains().size(), 3u);
  EXPECT_EQ(list.GetPassword("old.example"), "pw");
  for (int pass = 0; pass < 3; ++pass) {
    list.UpdateAddress("1.2.3.4", false);
    ASSERT_TRUE(WaitIdle());
  }
  EXPECT_EQ(Texts("old.example"),
            (Lines{">Your IP is initially set to 1.2.3.4", Texts("old.example")[1], ">Connecting to server...",
                   ">IP has not changed.", "<Server returned: nochg 1.2.3.4", ">No change in DNS status"}));
  EXPECT_EQ(list.FindDomain("old.example")->lastUpdate, now);
  EXPECT_EQ(Texts("recent.example"), Lines{">No change in DNS status"});
  EXPECT_EQ(Texts("manual.example"), Lines{">No change in DNS status"});
  ASSERT_EQ(provider_.Requests().size(), 1u);
  EXPECT_NE(provider_.Requests()[0].query.find("hostname=old.example"), std::string::npos);

  // A new address: the detecting domain is updated, the manual one is not.
  list.UpdateAddress("5.6.7.8", false);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(TextsFrom("recent.example", 1)[0], ">Your IP has changed from 1.2.3.4 to 5.6.7.8");
  EXPECT_EQ(Texts("manual.example"), Lines{">No change in DNS status"});
  EXPECT_EQ(list.CurrentAddress(), "5.6.7.8");
  EXPECT_EQ(list.PreviousAddress(), "5.6.7.8");
  EXPECT_EQ(DiskIni().ReadString("DynamicDNS", "LastWANIP", ""), "5.6.7.8");
}

// Requests go one at a time; an answer is applied to the domain it was sent
// for, and a domain deleted meanwhile is skipped, running or waiting.
TEST_F(DynDnsTest, QueueSkipsDeletedDomains) {
  ASSERT_GT(provider_.Port(), 0);
  provider_.SetScenario({{"/nic/update", "hostname=a.example", 200, "good 9.9.9.9", "delay=300"},
                         {"/nic/update", "", 200, "good 9.9.9.9", ""}});
  ProvidersAtFake();
  dynDNSInfoList& list = MakeList();
  for (const char* name : {"a.example", "b.example", "c.example"}) {
    list.AddDomain(name);
    list.SetParameters(name, "user", "", true, "0", "pw");  // detected address: none yet, nothing due
  }
  ASSERT_TRUE(WaitIdle());
  const size_t sentBefore = provider_.Requests().size();
  list.UpdateAddress("9.9.9.9", false);
  EXPECT_TRUE(list.RequestRunning());
  EXPECT_EQ(list.QueuedRequests(), 2u);
  list.DeleteDomain("a.example");  // running
  list.DeleteDomain("c.example");  // waiting
  ASSERT_TRUE(WaitIdle());
  const auto requests = provider_.Requests();
  ASSERT_EQ(requests.size(), sentBefore + 2);
  EXPECT_NE(requests[sentBefore].query.find("hostname=a.example"), std::string::npos);
  EXPECT_NE(requests[sentBefore + 1].query.find("hostname=b.example"), std::string::npos);
  EXPECT_EQ(Texts("b.example").back(), "<Server returned: good 9.9.9.9");
  EXPECT_EQ(list.GetDomainNames().Items(), std::vector<std::string>{"b.example"});
}

// A refused account is left out of the passes until its parameters change.
TEST_F(DynDnsTest, RefusedAccountIsNotRetriedUntilItsParametersChange) {
  ASSERT_GT(provider_.Port(), 0);
  struct Case {
    std::string type;
    int status;
    std::string body;
  } cases[] = {{"0", 401, "badauth"}, {"0", 200, "badauth"}, {"0", 403, "abuse"}, {"1", 200, "h:3\n"},
               {"1", 200, "h:6\n"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.type + " " + k.body);
    list_.reset();
    FreeIniFiles();
    ProvidersAtFake();
    dynDNSInfoList& fresh = MakeList();
    provider_.SetScenario({{k.type == "0" ? "/nic/update" : "/ducupdate.php", "", k.status, k.body, ""}});
    const size_t sent = provider_.Requests().size();
    fresh.AddDomain("h.example");
    fresh.SetParameters("h.example", "user", "1.2.3.4", true, k.type, "wrong");
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(provider_.Requests().size(), sent + 1);
    fresh.UpdateAddress("1.2.3.5", false);  // a new address, the retry flag maybe set: still nothing
    fresh.UpdateAddress("1.2.3.6", true);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(provider_.Requests().size(), sent + 1);
    fresh.SetParameters("h.example", "user", "1.2.3.4", true, k.type, "right");
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(provider_.Requests().size(), sent + 2);
  }
}

}  // namespace
}  // namespace ky
