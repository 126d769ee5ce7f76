// Rule matching on the request path: a site with 1 or 50 URL rules, a
// request that the first rule takes, one that a rule near the end takes,
// and one that walks every parent URL and falls through to the default rule.
#include <benchmark/benchmark.h>

#include <string>

#include "common/KyConstants.h"
#include "engine/reverse_proxy/ReverseProxyPermissions.h"

namespace {

std::unique_ptr<ky::ReverseProxyPermissions> MakeSite(int rules) {
  auto site = std::make_unique<ky::ReverseProxyPermissions>("Bench");
  for (int i = 0; i < rules; ++i) {
    // A mix of exact hosts, wildcard hosts and path prefixes.
    const std::string n = std::to_string(i);
    site->AddURLRule(i % 3 == 0 ? "http://host" + n + ".example/app" + n
                     : i % 3 == 1 ? "*://*.zone" + n + ".test/"
                                  : "ssl://secure" + n + ".example/a/b/c",
                     false);
  }
  site->AddURLRule(ky::kDefaultRuleUrl, false);
  return site;
}

void Match(benchmark::State& state, const char* url) {
  auto site = MakeSite(static_cast<int>(state.range(0)));
  std::string matched;
  for (auto _ : state) {
    auto rule = site->FindURLRule(url, true, &matched, false);
    benchmark::DoNotOptimize(rule);
  }
}

void BM_FirstRule(benchmark::State& state) { Match(state, "http://host0.example/app0/page/index.html"); }
void BM_LateRule(benchmark::State& state) {
  // With 50 rules, the 48th ("ssl://secure47.example/a/b/c").
  Match(state, state.range(0) == 1 ? "http://host0.example/app0/x/y/z" : "ssl://secure47.example/a/b/c/d/e/f.html");
}
void BM_DefaultRule(benchmark::State& state) { Match(state, "http://unknown.invalid/some/deep/path/file.html"); }

BENCHMARK(BM_FirstRule)->Arg(1)->Arg(50);
BENCHMARK(BM_LateRule)->Arg(1)->Arg(50);
BENCHMARK(BM_DefaultRule)->Arg(1)->Arg(50);

}  // namespace

BENCHMARK_MAIN();
