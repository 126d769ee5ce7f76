// The back-end choice: weighted draw, fallback passes, sticky id,
// keep-current, health counters and failover settings.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "common/StringList.h"
#include "engine/reverse_proxy/ReverseProxyServerPool.h"

namespace ky {
namespace {

struct Routed {
  std::string Line;  // saved server line
  bool Tls = false;
};

// A pool loaded from server lines whose draws all answer *draw (clamped to
// the total, so one value can serve several rules). A line's count of
// requests is held by that many requests of the test.
class ChoiceTest : public ::testing::Test {
 protected:
  void Load(const std::vector<Routed>& servers, const std::vector<std::string>& redirects = {}) {
    holders_.clear();
    pool_ = std::make_unique<ReverseProxyServerPool>([this](uint64_t total) {
      ++draws_;
      lastTotal_ = total;
      return draw_ < total ? draw_ : total - 1;
    });
    std::vector<std::string> lines, settings;
    for (const Routed& server : servers) {
      lines.push_back(server.Line);
      HTTPClientConnectionOptions options;
      options.UseSsl = server.Tls;
      settings.push_back(ConnectionOptionsText(options));
    }
    TMemIniFile ini;
    ini.WriteString("ServerData", "Servers", ToCommaText(lines));
    ini.WriteString("ServerData", "Settings", ToCommaText(settings));
    ini.WriteString("ServerData", "Redirection Servers", ToCommaText(redirects));
    pool_->LoadServerLists(ini);
    for (size_t i = 0; i < servers.size(); ++i) {
      const std::vector<std::string> server = {pool_->Snapshot()->Servers[i]->Key}, none;
      for (uint32_t n = ParseServerLine(servers[i].Line).CurrentConnections; n > 0; --n) {
        BackEndChoice held;
        holders_.push_back(std::make_unique<ServerSlot>(*pool_));
        pool_->ChooseBackEnd(BackEndTargets{server, none}, {}, held, holders_.back().get());
      }
    }
  }

  BackEndChoice Choose(uint64_t draw, const std::vector<std::string>& tried = {}) {
    draw_ = draw;
    BackEndChoice choice;
    pool_->ChooseBackEnd(BackEndTargets{targets_, redirTargets_}, tried, choice);
    return choice;
  }

  // How often each host wins when the draw takes every value of [0, total) once.
  std::map<std::string, uint64_t> Enumerate() {
    Choose(0);
    uint64_t total = lastTotal_;
    std::map<std::string, uint64_t> wins;
    for (uint64_t r = 0; r < total; ++r) ++wins[Choose(r).Host];
    EXPECT_EQ(lastTotal_, total);
    return wins;
  }

  std::unique_ptr<ReverseProxyServerPool> pool_;
  std::vector<std::unique_ptr<ServerSlot>> holders_;  // destroyed before pool_
  std::vector<std::string> targets_;
  std::vector<std::string> redirTargets_;
  uint64_t draw_ = 0;
  uint64_t lastTotal_ = 0;
  int draws_ = 0;
};

using Wins = std::map<std::string, uint64_t>;

TEST_F(ChoiceTest, WeightedDrawCoversEveryValueExactlyByCapacity) {
  Load({{"a:80/*50*5*128*0*0"}, {"b:80/*150*5*128*0*0"}}, {"m:80/*100*5*No*Yes*Yes"});
  targets_ = {"http://a:80/", "http://b:80/"};
  EXPECT_EQ(Enumerate(), (Wins{{"a", 50}, {"b", 150}}));
  for (uint64_t r : {0, 49}) EXPECT_EQ(Choose(r).Host, "a");
  for (uint64_t r : {50, 199}) EXPECT_EQ(Choose(r).Host, "b");

  // Redirect candidates share the same draw after the routed ones.
  redirTargets_ = {"rdhttp://m:80/"};
  EXPECT_EQ(Enumerate(), (Wins{{"a", 50}, {"b", 150}, {"m", 100}}));
  BackEndChoice redirect = Choose(250);
  EXPECT_EQ(redirect.Scheme, "rdhttp");
  EXPECT_TRUE(redirect.Redirect);
  EXPECT_EQ(redirect.RedirectCode, "301");
  EXPECT_TRUE(redirect.Relative);
  EXPECT_EQ(redirect.Options, nullptr);
  BackEndChoice routed = Choose(10);
  EXPECT_FALSE(routed.Redirect);
  ASSERT_NE(routed.Options, nullptr);
}

TEST_F(ChoiceTest, WeightComesFromTheRecordOfTheExactKey) {
  // "h:80/" is a path prefix of "h:80/app/"; each key must still draw with
  // its own record's weight, or part of [0, total) would choose nobody.
  Load({{"h:80/*50*5*128*0*0"}, {"h:80/app/*150*5*128*0*0"}});
  targets_ = {"http://h:80/", "http://h:80/app/"};
  Choose(0);
  EXPECT_EQ(lastTotal_, 200u);
  std::map<std::string, uint64_t> wins;
  for (uint64_t r = 0; r < 200; ++r) ++wins[Choose(r).Path];
  EXPECT_EQ(wins, (Wins{{"/", 50}, {"/app/", 150}}));
}

TEST_F(ChoiceTest, UnhealthyCandidatesPassTheirShareOn) {
  struct Case {
    const char* name;
    std::vector<Routed> servers;
    Wins expected;
  };
  const std::vector<Case> cases = {
      {"connection limit", {{"a:80/*50*5*128*128*0"}, {"b:80/*150*5*128*0*0"}}, {{"b", 200}}},
      {"ping at the limit", {{"a:80/*50*10*128*0*0"}, {"b:80/*150*5*128*0*0"}}, {{"b", 200}}},
      {"no ping reply", {{"a:80/*50*4096*128*0*0"}, {"b:80/*150*5*128*0*0"}}, {{"b", 200}}},
      {"ping not measured", {{"a:80/*50*4097*128*0*0"}, {"b:80/*150*5*128*0*0"}}, {{"a", 50}, {"b", 150}}},
      {"failure limit", {{"a:80/*50*5*128*0*3"}, {"b:80/*150*5*128*0*0"}}, {{"b", 200}}},
      {"capacity 0", {{"a:80/*0*5*128*0*0"}, {"b:80/*150*5*128*0*0"}}, {{"b", 150}}},
      {"backup takes no share", {{"a:80/*1*5*128*0*0"}, {"b:80/*150*5*128*0*0"}}, {{"b", 150}}},
      // The last candidate's failed share falls to nobody: the first fallback
      // pass then takes the lowest ping among the qualifying ones.
      {"last fails, fallback", {{"a:80/*50*5*128*0*0"}, {"b:80/*150*25*128*0*0"}}, {{"a", 200}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(c.servers);
    targets_ = {"http://a:80/", "http://b:80/"};
    EXPECT_EQ(Enumerate(), c.expected);
  }
}

TEST_F(ChoiceTest, FallbackPasses) {
  struct Case {
    const char* name;
    std::vector<Routed> servers;
    const char* expected;  // host, "" for none
  };
  const std::vector<Case> cases = {
      // Both above the ping limit: the lower ping wins the first pass.
      {"lowest ping", {{"a:80/*50*30*128*0*0"}, {"b:80/*150*25*128*0*0"}}, "b"},
      {"tie keeps the earlier", {{"a:80/*50*25*128*0*0"}, {"b:80/*150*25*128*0*0"}}, "a"},
      // Only backups: total 0, the second pass takes the lowest ping, and
      // a measured ping beats no reply, which beats not measured.
      {"backups by ping", {{"a:80/*1*4097*128*0*0"}, {"b:80/*1*4096*128*0*0"}, {"c:80/*1*300*128*0*0"}}, "c"},
      {"no reply beats unmeasured", {{"a:80/*1*4097*128*0*0"}, {"b:80/*1*4096*128*0*0"}}, "b"},
      {"backup at its limit", {{"a:80/*1*5*1*1*0"}, {"b:80/*1*9*128*0*0"}}, "b"},
      {"normal server before backup", {{"a:80/*1*1*128*0*0"}, {"b:80/*50*99*128*0*0"}}, "b"},
      {"capacity 0 never", {{"a:80/*0*1*128*0*0"}, {"b:80/*0*1*128*0*0"}}, ""},
      // Every server out: the one failed longest ago (neither since the
      // start: the earlier) is tried rather than none.
      {"all failed", {{"a:80/*50*1*128*0*3"}, {"b:80/*1*1*128*0*3"}}, "a"},
      {"all failed or full", {{"a:80/*50*1*1*1*0"}, {"b:80/*1*1*128*0*3"}}, "b"},
      {"all full", {{"a:80/*50*1*1*1*0"}, {"b:80/*1*1*1*1*3"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(c.servers);
    targets_ = {"http://a:80/", "http://b:80/", "http://c:80/"};
    draws_ = 0;
    EXPECT_EQ(Choose(0).Host, c.expected);
  }
  // With total 0 the source is not asked.
  Load({{"a:80/*1*5*128*0*0"}});
  targets_ = {"http://a:80/"};
  draws_ = 0;
  EXPECT_EQ(Choose(0).Host, "a");
  EXPECT_EQ(draws_, 0);
}

TEST_F(ChoiceTest, CandidatesNotInTheListOrTriedAreLeftOut) {
  Load({{"a:80/*50*5*128*0*0"}, {"b:80/*150*5*128*0*0", true}});
  // "ssl://b" exists, "http://b" does not; a key differing in case names no
  // server; "*" fields after the key are ignored.
  targets_ = {"http://a:80/*999", "http://b:80/", "SSL://B:80/", "ssl://b:80/"};
  EXPECT_EQ(Enumerate(), (Wins{{"a", 50}, {"b", 150}}));
  EXPECT_EQ(Choose(199).Scheme, "ssl");

  // A tried server is no candidate even where its weight would have won.
  for (uint64_t r = 0; r < 200; ++r) EXPECT_EQ(Choose(r, {"ssl://b:80/"}).Host, "a");
  EXPECT_EQ(lastTotal_, 50u);
  // Tried entries are compared with the key lower-cased.
  targets_ = {"http://a:80/"};
  EXPECT_EQ(Choose(0, {"http://a:80/"}).Host, "");
}

TEST_F(ChoiceTest, RedirectCandidates) {
  Load({{"a:80/*50*5*128*0*0"}}, {"m:443/*50*5*Yes*No*No", "n:80/*1*5*No*Yes*Yes"});
  // The TLS class of "rdssl" only meets an SSL redirect record.
  redirTargets_ = {"rdhttp://m:443/", "rdssl://m:443/"};
  BackEndChoice choice = Choose(0);
  EXPECT_EQ(choice.Scheme, "rdssl");
  EXPECT_EQ(choice.Host, "m");
  EXPECT_EQ(choice.RedirectCode, "302");
  EXPECT_FALSE(choice.Relative);

  // Failure limit 0: every routed server is out, redirects are not.
  Load({{"a:80/*50*5*128*0*0"}, {"b:80/*50*5*128*0*0"}}, {"n:80/*1*5*No*Yes*Yes"});
  targets_ = {"http://a:80/", "http://b:80/"};
  redirTargets_ = {"rdhttp://n:80/"};
  pool_->SetFailoverSettings({0, 600, 10});
  choice = Choose(0);
  EXPECT_EQ(choice.Host, "n");  // by the backup pass
  EXPECT_EQ(choice.RedirectCode, "301");
  EXPECT_TRUE(choice.Relative);
  // Without the redirect, a routed server is tried after all.
  redirTargets_.clear();
  EXPECT_EQ(Choose(0).Host, "a");
}

TEST_F(ChoiceTest, FailedServersComeBack) {
  // A rule's only routed server is never out by failures (a redirect
  // beside it changes nothing); with two, failures take one out.
  Load({{"a:80/*50*5*128*0*9"}, {"b:80/*50*5*128*0*0"}}, {"m:80/*50*5*No*Yes*No"});
  targets_ = {"http://a:80/", "http://a:80/*again"};
  EXPECT_EQ(Choose(0).Host, "a");
  redirTargets_ = {"rdhttp://m:80/"};
  EXPECT_EQ(Choose(0).Host, "a");
  redirTargets_.clear();
  targets_ = {"http://a:80/", "http://b:80/"};
  EXPECT_EQ(Choose(0).Host, "b");
  // Tried for this request, the only server is not asked again.
  targets_ = {"http://a:80/"};
  EXPECT_EQ(Choose(0, {"http://a:80/"}).Host, "");

  // Both out: the one whose last failure is older is tried.
  targets_ = {"http://a:80/", "http://b:80/"};
  for (int i = 0; i < 3; ++i) pool_->AddServerFailure("b", "80");
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  pool_->AddServerFailure("a", "80");
  EXPECT_EQ(Choose(0).Host, "b");
  // Its answer clears its count, on every record of that host and port.
  pool_->ClearServerFailures("b", "80");
  pool_->ClearServerFailures("a", "8080");
  EXPECT_EQ(pool_->GetServersData(), "a:80/*50*5*128*0*10*No,b:80/*50*5*128*0*0*No");
  EXPECT_EQ(Choose(0).Host, "b");
  pool_->ClearServerFailures("a", "80");
  EXPECT_EQ(Choose(0).Host, "a");
}

TEST_F(ChoiceTest, StickyId) {
  Load({{"a:80/*50*5*128*0*0"}, {"Bee:443/*150*5*128*0*0", true}, {"z:80/*0*5*128*0*0"}},
       {"m:80/*50*5*No*Yes*No"});
  auto snapshot = pool_->Snapshot();
  const std::string idA = snapshot->Servers[0]->Id;
  const std::string idB = snapshot->Servers[1]->Id;
  const std::string idZ = snapshot->Servers[2]->Id;
  const std::string idM = snapshot->RedirectServers[0]->Id;
  targets_ = {"http://a:80/", "ssl://bee:443/", "http://z:80/"};
  redirTargets_ = {"rdhttp://m:80/"};
  auto byId = [&](std::string_view id, uint64_t draw) {
    draw_ = draw;
    BackEndChoice choice;
    pool_->ChooseBackEndById(BackEndTargets{targets_, redirTargets_}, {}, id, choice);
    return choice;
  };

  BackEndChoice choice = byId(idB, 0);  // the draw would have given a
  EXPECT_EQ(choice.Scheme, "ssl");
  EXPECT_EQ(choice.Host, "Bee");  // the record's own host
  EXPECT_EQ(choice.Path, "/");
  EXPECT_EQ(byId(idA, 199).Host, "a");
  EXPECT_EQ(byId(idM, 0).Host, "m");
  EXPECT_TRUE(byId(idM, 0).Redirect);
  // Capacity 0 is not chosen by id either; an unknown id draws.
  EXPECT_EQ(byId(idZ, 0).Host, "a");
  EXPECT_EQ(byId("00000000000000000000000000000000", 60).Host, "bee");

  // At its connection limit the sticky server falls through to the draw.
  Load({{"a:80/*50*5*128*0*0"}, {"Bee:443/*150*5*1*0*0", true}});
  {
    ServerSlot holder(*pool_);
    BackEndChoice held;
    pool_->ChooseBackEndById(BackEndTargets{targets_, redirTargets_}, {}, idB, held, &holder);
    EXPECT_EQ(held.Host, "Bee");
    EXPECT_EQ(byId(idB, 0).Host, "a");
  }
  // So does a tried one.
  Load({{"a:80/*50*5*128*0*0"}, {"Bee:443/*150*5*128*0*0", true}});
  draw_ = 0;
  BackEndChoice tried;
  pool_->ChooseBackEndById(BackEndTargets{targets_, redirTargets_}, {"ssl://bee:443/"}, idB, tried);
  EXPECT_EQ(tried.Host, "a");
}

TEST_F(ChoiceTest, KeepingCurrent) {
  Load({{"a:80/app*50*5*128*0*0"}, {"b:80/*150*5*128*0*0"}}, {"m:80/*50*5*No*Yes*No"});
  targets_ = {"http://a:80/app", "http://b:80/"};
  redirTargets_ = {"rdhttp://m:80/"};
  auto keep = [&](std::string host, std::string port, std::string path, bool noFallback) {
    draw_ = 199;
    BackEndChoice choice;
    choice.Scheme = "http";
    choice.Host = std::move(host);
    choice.Port = std::move(port);
    choice.Path = std::move(path);
    bool chosen = pool_->ChooseBackEndKeepingCurrent(BackEndTargets{targets_, redirTargets_}, {}, noFallback, choice);
    return std::make_pair(chosen, choice);
  };

  // Case-blind, the path with "/"; the choice names the entry as it is held.
  auto [kept, choice] = keep("A", "80", "/APP/", true);
  EXPECT_TRUE(kept);
  EXPECT_EQ(choice.Host, "a");
  EXPECT_EQ(choice.Path, "/app");

  auto [redirectKept, redirect] = keep("m", "80", "/", true);
  EXPECT_TRUE(redirectKept);
  EXPECT_TRUE(redirect.Redirect);
  EXPECT_EQ(redirect.RedirectCode, "301");

  // Failed beyond the limit: no longer kept; without fallback nothing.
  for (int i = 0; i < 3; ++i) pool_->AddServerFailure("a", "80");
  auto [noneKept, none] = keep("a", "80", "/app/", true);
  EXPECT_FALSE(noneKept);
  EXPECT_EQ(none.Host, "");
  auto [drawn, other] = keep("a", "80", "/app/", false);
  EXPECT_TRUE(drawn);
  EXPECT_EQ(other.Host, "b");
}

TEST_F(ChoiceTest, ClientNamedServerGoesWithAnEntryOfTheRule) {
  // One TLS server under two entries, "/" first in the list; "/public/" at
  // its cap when `full`. The client names "/public/" by the kyrptarget
  // target (no fallback) or an entry by its id; `taken` is the entry whose
  // own options and path the choice carries, -1 none.
  struct Case {
    const char* what;
    std::vector<std::string> targets;
    bool full;
    int idOf;  // -1: named by target
    int taken;
  };
  const Case cases[] = {
      {"own entry over an earlier one with a prefix path", {"ssl://h:443/public/"}, false, -1, 1},
      {"entry outside the rule, own one full", {"ssl://h:443/public/"}, true, -1, -1},
      {"looser match within the rule, own one full", {"ssl://h:443/", "ssl://h:443/public/"}, true, -1, 0},
      {"id of an entry outside the rule", {"ssl://h:443/public/"}, false, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Load({{"h:443/*50*5*128*0*0", true}, {c.full ? "h:443/public/*50*5*1*1*0" : "h:443/public/*50*5*128*0*0", true}});
    const auto snapshot = pool_->Snapshot();
    targets_ = c.targets;
    const BackEndTargets targets{targets_, redirTargets_};
    BackEndChoice choice;
    if (c.idOf < 0) {
      choice.Scheme = "ssl";
      choice.Host = "h";
      choice.Port = "443";
      choice.Path = "/public/";
      pool_->ChooseBackEndKeepingCurrent(targets, {}, true, choice);
    } else {
      pool_->ChooseBackEndById(targets, {}, snapshot->Servers[c.idOf]->Id, choice);
    }
    if (c.taken < 0) {
      EXPECT_EQ(choice.Host, "");
      continue;
    }
    const ReverseProxyData& entry = *snapshot->Servers[c.taken];
    EXPECT_EQ(choice.Options.get(), entry.Options.get());
    EXPECT_EQ(choice.Path, entry.Path);
  }

  // A redirect entry's own code, not that of an earlier one for its host.
  Load({}, {"m:80/*50*5*No*Yes*No", "m:80/sub/*50*5*No*No*No"});
  redirTargets_ = {"rdhttp://m:80/sub/"};
  BackEndChoice redirect;
  redirect.Host = "m";
  redirect.Path = "/sub/";
  EXPECT_TRUE(pool_->ChooseBackEndKeepingCurrent(BackEndTargets{targets_, redirTargets_}, {}, true, redirect));
  EXPECT_EQ(redirect.RedirectCode, "302");
  EXPECT_EQ(redirect.Path, "/sub/");
}

TEST_F(ChoiceTest, FailureCountingAndExpiry) {
  Load({{"10.0.0.5:80/*50*5*128*0*0"}, {"10.0.0.5:80/app/*50*5*128*0*0"}, {"b:80/*150*5*128*0*0"}});
  targets_ = {"http://10.0.0.5:80/", "http://b:80/"};
  EXPECT_EQ(pool_->GetFailoverSettings(), FailoverSettings{});

  // One failure counts on every record of that host and port.
  pool_->AddServerFailure("10.0.0.5", "80");
  pool_->AddServerFailure("10.0.0.5", "8080");
  pool_->AddServerFailure("10.0.0.5", "80");
  EXPECT_EQ(pool_->GetServersData(),
            "10.0.0.5:80/*50*5*128*0*2*No,10.0.0.5:80/app/*50*5*128*0*2*No,b:80/*150*5*128*0*0*No");
  EXPECT_EQ(Choose(0).Host, "10.0.0.5");
  pool_->AddServerFailure("10.0.0.5", "80");
  EXPECT_EQ(Choose(0).Host, "b");

  // The listener's tick: only whole multiples of the period reset.
  pool_->SetFailoverSettings({3, 60, 10});
  EXPECT_FALSE(pool_->ResetServerFailuresOnTick(0));
  EXPECT_FALSE(pool_->ResetServerFailuresOnTick(59000));
  EXPECT_EQ(Choose(0).Host, "b");
  EXPECT_TRUE(pool_->ResetServerFailuresOnTick(120000));
  EXPECT_EQ(Choose(0).Host, "10.0.0.5");

  // Period 0 never resets; long periods do not wrap 32 bits.
  pool_->SetFailoverSettings({3, 0, 10});
  for (int i = 0; i < 3; ++i) pool_->AddServerFailure("10.0.0.5", "80");
  for (uint64_t tick : {uint64_t{1000}, uint64_t{60000}, uint64_t{1} << 40}) {
    EXPECT_FALSE(pool_->ResetServerFailuresOnTick(tick));
  }
  EXPECT_EQ(pool_->GetFailureExpirePeriod(), 0u);
  pool_->SetFailoverSettings({3, 4294967295u, 10});
  EXPECT_FALSE(pool_->ResetServerFailuresOnTick(4294967295ull * 1000 % (uint64_t{1} << 32)));
  EXPECT_TRUE(pool_->ResetServerFailuresOnTick(4294967295ull * 1000));
  EXPECT_EQ(Choose(0).Host, "10.0.0.5");
}

TEST_F(ChoiceTest, PingsAndConnectionCounts) {
  Load({{"Host:80/*50*4097*2*0*0"}, {"host:81/*150*4097*128*0*0"}}, {"HOST:80/*50*4097*No*No*No"});
  pool_->StorePing("host", 25);
  EXPECT_EQ(pool_->GetServersData(), "Host:80/*50*25*2*0*0*No,host:81/*150*25*128*0*0*No");
  EXPECT_EQ(pool_->GetRedirectServersData(), "HOST:80/*50*25*No*No*No");

  targets_ = {"http://host:80/"};
  ServerSlot first(*pool_), second(*pool_);
  draw_ = 0;
  for (ServerSlot* slot : {&first, &second}) {
    BackEndChoice choice;
    EXPECT_TRUE(pool_->ChooseBackEnd(BackEndTargets{targets_, redirTargets_}, {}, choice, slot));
  }
  EXPECT_EQ(pool_->GetServersData(), "Host:80/*50*25*2*2*0*No,host:81/*150*25*128*0*0*No");
  // The check leaves a count that follows its requests, and mends one that
  // does not.
  pool_->CheckConnectionCounts();
  EXPECT_EQ(pool_->GetServersData(), "Host:80/*50*25*2*2*0*No,host:81/*150*25*128*0*0*No");
  pool_->Snapshot()->Servers[0]->Health->CurrentConnections = 9;
  pool_->Snapshot()->Servers[1]->Health->CurrentConnections = 3;
  pool_->CheckConnectionCounts();
  EXPECT_EQ(pool_->GetServersData(), "Host:80/*50*25*2*2*0*No,host:81/*150*25*128*0*0*No");
  first.Release();
  first.Release();  // once per hold
  second.Release();
  EXPECT_EQ(pool_->GetServersData(), "Host:80/*50*25*2*0*0*No,host:81/*150*25*128*0*0*No");
}

TEST(DefaultRandomTest, StaysInRangeAndIsUniform) {
  for (uint64_t total : {uint64_t{1}, uint64_t{3}, (uint64_t{1} << 40) + 7}) {
    for (int i = 0; i < 10000; ++i) ASSERT_LT(ReverseProxyServerPool::DefaultRandom(total), total);
  }

  // Real draws over capacities 50 and 150. With n = 200000 the chance that
  // the share of the first strays 0.01 from 1/4 is below 2*exp(-2*n*0.01^2)
  // = 2*exp(-40) (Hoeffding), so this never fails on a sound draw, while a
  // draw that ignores the weights or sticks to one end fails at once.
  ReverseProxyServerPool pool;
  TMemIniFile ini;
  ini.WriteString("ServerData", "Servers", "a:80/*50*5*128*0*0,b:80/*150*5*128*0*0");
  pool.LoadServerLists(ini);
  std::vector<std::string> servers = {"http://a:80/", "http://b:80/"}, redirects;
  const int n = 200000;
  int first = 0;
  for (int i = 0; i < n; ++i) {
    BackEndChoice choice;
    pool.ChooseBackEnd(BackEndTargets{servers, redirects}, {}, choice);
    first += choice.Host == "a";
  }
  EXPECT_NEAR(static_cast<double>(first) / n, 0.25, 0.01);
}

TEST(ServerPoolConcurrencyTest, ChoosingWhileTheListsChange) {
  ReverseProxyServerPool pool;
  const std::string both = "a:80/*50*4097*128*0*0*No,b:80/*150*4097*128*0*0*No";
  pool.SetServersData("a:80/*50*4097*128*0*0*No", nullptr);
  pool.SetServersData(both, nullptr);
  std::vector<std::string> servers = {"http://a:80/", "http://b:80/"}, redirects;

  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> choosers;
  for (int t = 0; t < 4; ++t) {
    choosers.emplace_back([&] {
      int rounds = 0;
      while (!stop.load() || rounds < 1000) {
        BackEndChoice choice;
        pool.ChooseBackEnd(BackEndTargets{servers, redirects}, {}, choice);
        if (choice.Host != "a" && choice.Host != "b") ++bad;
        if (rounds % 7 == 0) pool.AddServerFailure("b", "80");
        ++rounds;
      }
    });
  }
  std::thread health([&] {
    ServerSlot slot(pool);
    for (uint32_t i = 0; !stop.load(); ++i) {
      pool.StorePing("b", i % 20);
      BackEndChoice held;
      pool.ChooseBackEnd(BackEndTargets{servers, redirects}, {}, held, &slot);
      pool.CheckConnectionCounts();
      slot.Release();
      pool.ResetServerFailures();
    }
  });
  for (int i = 0; i < 300; ++i) {
    // Drop b, add it back, change a's weight and back: every snapshot holds a.
    pool.SetServersData("a:80/*50*4097*128*0*0*No", nullptr);
    pool.SetServersData(both, nullptr);
    pool.SetServerSettings("http://a:80/", i % 2 ? "No" : "No*x.pem");
    pool.SetFailoverSettings({i % 2 ? 1000u : 3u, 600, i % 2 ? 10u : 5u});
    (void)pool.GetServersData();
  }
  stop = true;
  for (auto& t : choosers) t.join();
  health.join();
  // Every snapshot lists a, which never fails and is never pinged, so every
  // choice found a server that the rule names.
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace ky
