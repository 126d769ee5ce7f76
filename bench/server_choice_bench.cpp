// Cost of one back-end choice on the request path: a rule listing every
// server of the site, all healthy, over 4 and 32 servers. The threaded runs
// show whether concurrent requests wait for each other. The site runs show
// the same choice as a request makes it: through the site configuration for
// the rule it matched, alone and together with the matching.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "common/StringList.h"
#include "engine/reverse_proxy/ReverseProxyPermissions.h"
#include "engine/reverse_proxy/ReverseProxyServerPool.h"

namespace {

struct Site {
  ky::ReverseProxyServerPool Pool;
  std::vector<std::string> Targets;
  std::vector<std::string> RedirTargets;
  std::string StickyId;
};

std::unique_ptr<Site> MakeSite(int count) {
  auto site = std::make_unique<Site>();
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) {
    std::string host = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    lines.push_back(host + ":8080/*" + std::to_string(50 + i) + "*3*128*0*0");
    site->Targets.push_back("http://" + host + ":8080/");
  }
  ky::TMemIniFile ini;
  ini.WriteString("ServerData", "Servers", ky::ToCommaText(lines));
  site->Pool.LoadServerLists(ini);
  site->StickyId = site->Pool.Snapshot()->Servers.back()->Id;
  return site;
}

Site& SiteOf(int count) {
  static std::unique_ptr<Site> four = MakeSite(4);
  static std::unique_ptr<Site> thirtyTwo = MakeSite(32);
  return count == 4 ? *four : *thirtyTwo;
}

void BM_ChooseBackEnd(benchmark::State& state) {
  Site& site = SiteOf(static_cast<int>(state.range(0)));
  const std::vector<std::string> tried;
  for (auto _ : state) {
    ky::BackEndChoice choice;
    site.Pool.ChooseBackEnd(ky::BackEndTargets{site.Targets, site.RedirTargets}, tried, choice);
    benchmark::DoNotOptimize(choice);
  }
}
BENCHMARK(BM_ChooseBackEnd)->Arg(4)->Arg(32);
BENCHMARK(BM_ChooseBackEnd)->Arg(4)->Arg(32)->Threads(4)->UseRealTime();

void BM_ChooseBackEndById(benchmark::State& state) {
  Site& site = SiteOf(static_cast<int>(state.range(0)));
  const std::vector<std::string> tried;
  for (auto _ : state) {
    ky::BackEndChoice choice;
    site.Pool.ChooseBackEndById(ky::BackEndTargets{site.Targets, site.RedirTargets}, tried, site.StickyId, choice);
    benchmark::DoNotOptimize(choice);
  }
}
BENCHMARK(BM_ChooseBackEndById)->Arg(4)->Arg(32);

// A site configuration (no files) with one rule for the servers and the
// rule's servers entered as the administration program would.
struct ConfiguredSite {
  ky::ReverseProxyPermissions Permissions{"Bench"};
  ky::ReverseProxyPermissions::RulePtr Rule;
};

std::unique_ptr<ConfiguredSite> MakeConfiguredSite(int count) {
  auto site = std::make_unique<ConfiguredSite>();
  std::vector<std::string> lines;
  std::vector<std::string> keys;
  for (int i = 0; i < count; ++i) {
    std::string host = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    lines.push_back(host + ":8080/*" + std::to_string(50 + i) + "*3*128*0*0*No");
    keys.push_back("http://" + host + ":8080/");
    site->Permissions.SetServersData(ky::ToCommaText(lines), false);  // one addition per edit
  }
  site->Permissions.AddURLRule("http://www.example.com/shop", false);
  site->Rule = site->Permissions.AddURLRule("http://www.example.com/", false);
  site->Rule->SetTargetServers(keys);
  return site;
}

ConfiguredSite& ConfiguredSiteOf(int count) {
  static std::unique_ptr<ConfiguredSite> four = MakeConfiguredSite(4);
  static std::unique_ptr<ConfiguredSite> thirtyTwo = MakeConfiguredSite(32);
  return count == 4 ? *four : *thirtyTwo;
}

void BM_SiteChooseBackEndForMatchedRule(benchmark::State& state) {
  ConfiguredSite& site = ConfiguredSiteOf(static_cast<int>(state.range(0)));
  const std::vector<std::string> tried;
  for (auto _ : state) {
    ky::BackEndChoice choice;
    site.Permissions.ChooseBackEnd(*site.Rule, tried, choice);
    benchmark::DoNotOptimize(choice);
  }
}
BENCHMARK(BM_SiteChooseBackEndForMatchedRule)->Arg(4)->Arg(32);
BENCHMARK(BM_SiteChooseBackEndForMatchedRule)->Arg(4)->Arg(32)->Threads(4)->UseRealTime();

void BM_SiteMatchAndChoose(benchmark::State& state) {
  ConfiguredSite& site = ConfiguredSiteOf(static_cast<int>(state.range(0)));
  const std::vector<std::string> tried;
  for (auto _ : state) {
    auto rule = site.Permissions.FindURLRule("http://www.example.com/index.html", true, nullptr, false);
    ky::BackEndChoice choice;
    site.Permissions.ChooseBackEnd(*rule, tried, choice);
    benchmark::DoNotOptimize(choice);
  }
}
BENCHMARK(BM_SiteMatchAndChoose)->Arg(4)->Arg(32);
BENCHMARK(BM_SiteMatchAndChoose)->Arg(4)->Arg(32)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
