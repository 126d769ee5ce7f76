// The cost a finished request pays for its W3C record with all 22 fields
// on: composing the record and handing it to the rule's 64-line buffer
// (with its batched writes to a real file), on one thread and on four
// threads sharing one rule's log lock.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "engine/log/AccessLog.h"
#include "platform/DateTime.h"

namespace {

ky::RequestLogData SampleRequest() {
  ky::RequestLogData data;
  data.ClientAddress = "10.0.0.7";
  data.ClientPort = "50123";
  data.ClientHostName = "-";
  data.ClientCountry = "-";
  data.LocalAddress = "10.0.0.1";
  data.TargetHost = "www.example.com";
  data.ServerName = "Default";
  data.BackendHost = "127.0.0.1";
  data.BackendPort = "8080";
  data.Method = "GET";
  data.Path = "/static/css/site.css";
  data.Query = "v=12";
  data.Status = "200";
  data.BytesSent = 14230;
  data.Version = "HTTP/1.1";
  data.HostHeader = "www.example.com";
  data.UserAgent = "Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0";
  data.Cookie = "session=0123456789abcdef; theme=dark";
  data.Referer = "http://www.example.com/index.html";
  data.RequestStartTick = ky::NowMonotonicMs();
  return data;
}

ky::AccessLog* SharedLog() {
  static ky::AccessLog* log = [] {
    char pattern[] = "/tmp/ky_access_bench_XXXXXX";
    const std::string folder = ::mkdtemp(pattern);
    auto* created = new ky::AccessLog(ky::ProxyKind::ReverseProxy);
    created->UpdateSettings([&](ky::AccessLogSettings& settings) {
      settings.HTTPLogFileELFF = folder + "/bench-ELFF.log";
      settings.HTTPLogMode = 2;
      settings.LogFieldSwitches.fill(true);
      settings.FileLoggingEnabled = true;
    });
    return created;
  }();
  return log;
}

void BM_W3CRecordAllFields(benchmark::State& state) {
  ky::AccessLog* log = SharedLog();
  const ky::RequestLogData data = SampleRequest();
  for (auto _ : state) log->WriteRequestRecord(data);
  state.SetItemsProcessed(state.iterations());
}

void BM_W3CRecordFormatOnly(benchmark::State& state) {
  const ky::RequestLogData data = SampleRequest();
  ky::LogFieldSwitchArray all;
  all.fill(true);
  for (auto _ : state) benchmark::DoNotOptimize(ky::FormatW3CLine(data, all));
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_W3CRecordFormatOnly);
BENCHMARK(BM_W3CRecordAllFields)->Threads(1)->Threads(4)->UseRealTime();

BENCHMARK_MAIN();
