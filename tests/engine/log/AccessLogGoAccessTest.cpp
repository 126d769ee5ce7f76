// A W3C log written by the access log is read by GoAccess, an independent
// reader of the format, with a log format built from the file's own
// "#Fields:" line: no line may fail and the totals must be ours.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <tuple>

#include "engine/log/AccessLog.h"
#include "tests/common/TimeZoneGuard.h"
#include "tests/engine/log/LogTestSupport.h"

namespace ky {
namespace {

// GoAccess specifiers of the W3C fields; "%^" skips a field.
std::string GoAccessFormat(const std::string& fieldsLine) {
  // A field not listed here is skipped in the report but still needs its place in the format, or
  // the later columns would shift.
  static const std::map<std::string, std::string> kSpecifiers = {
      {"date", "%d"},        {"time", "%t"},     {"c-ip", "%h"},         {"cs-username", "%e"},
      {"cs-method", "%m"},   {"cs-uri-stem", "%U"}, {"cs-uri-query", "%q"}, {"sc-status", "%s"},
      {"sc-bytes", "%b"},    {"time-taken", "%L"}, {"cs-version", "%H"},   {"cs-host", "%v"},
      {"cs(User-Agent)", "%u"}, {"cs(Referer)", "%R"}};
  std::string format;
  // Starts behind the prefix, at the first field name. A line "#Fields: date time s-ip" gives "%d
  // %t %^ ", with one blank after each specifier.
  size_t at = std::string("#Fields: ").size();
  while (at < fieldsLine.size()) {
    const size_t blank = fieldsLine.find(' ', at);
    // For the last name no blank is found; the length is then far too large, and substr cuts it at
    // the end of the line.
    const std::string name = fieldsLine.substr(at, blank - at);
    const auto found = kSpecifiers.find(name);
    format += found == kSpecifiers.end() ? "%^" : found->second;
    format += ' ';
    at = blank == std::string::npos ? fieldsLine.size() : blank + 1;
  }
  return format;
}

// Gives the first number stored under the key, or -1 if there is none, so a missing
// failed_requests can't pass for 0. The key goes into the pattern as it is and must hold no regex
// characters.
int64_t JsonNumber(const std::string& json, const std::string& key) {
  std::smatch match;
  if (!std::regex_search(json, match, std::regex("\"" + key + "\": ?([0-9]+)"))) return -1;
  return std::stoll(match[1]);
}

bool HaveGoAccess() { return std::system("command -v goaccess >/dev/null 2>&1") == 0; }

TEST(AccessLogGoAccess, FiftyRequestsReadWithoutAFailedLine) {
  if (!HaveGoAccess()) GTEST_SKIP() << "goaccess is not installed (Debian package goaccess)";
  TimeZoneGuard zone(kCentralEuropeTz);
  ManualClock clock(0, 5000);
  ScopedClockOverride useClock(clock);
  // The fifty rounds move the clock by little more than eight minutes, so starting at 14:00 keeps
  // all records on one date.
  SetLocalTime(clock, 2009, 11, 5, 14, 0, 0);
  TempFolder folder;
  const std::string path = folder.File("KyRP-site-rule-ELFF.log");

  AccessLog log(ProxyKind::ReverseProxy);
  log.UpdateSettings([&](AccessLogSettings& settings) {
    settings.HTTPLogFileELFF = path;
    settings.HTTPLogMode = 2;
    // With every switch on, the field line also names fields that have no specifier above.
    settings.LogFieldSwitches.fill(true);
    settings.FileLoggingEnabled = true;
  });
  log.WriteLoadHeader();

  const char* const agents[] = {"Mozilla/5.0 (X11; Linux x86_64) Gecko/20100101 Firefox/115.0",
                                "curl/7.88.1", "Mozilla/5.0 (Windows NT 10.0; Win64; x64)"};
  const char* const statuses[] = {"200", "200", "304", "404", "500"};
  // Blanks separate the fields of the log, so this path, the user name, the agents and some
  // queries test that a value with blanks stays one field. Empty values must keep their column
  // too.
  const char* const paths[] = {"/index.html", "/img/logo.png", "/a path/with blanks", "/api"};
  int64_t bytes = 0;
  std::set<std::tuple<std::string, std::string>> visitors;
  for (int i = 0; i < 50; ++i) {
    const std::string address = "10.0.0." + std::to_string(i % 7 + 1);
    const std::string port = std::to_string(40000 + i);
    const std::string query = (i % 3 == 0) ? "id=" + std::to_string(i) + "&q=a b" : "";
    RequestLogData data;
    data.ClientAddress = address;
    data.ClientPort = port;
    data.UserName = (i % 5 == 0) ? "John Doe" : "";
    data.TargetHost = "www.example.com";
    data.ServerName = "Default";
    data.BackendHost = (i % 4 == 0) ? "" : "127.0.0.1";
    data.BackendPort = (i % 4 == 0) ? "" : "8080";
    data.Method = (i % 6 == 0) ? "POST" : "GET";
    data.Path = paths[i % 4];
    data.Query = query;
    data.Status = statuses[i % 5];
    data.BytesSent = 1000 + i * 37;
    data.BytesReceived = (i % 6 == 0) ? 120 : 0;
    data.RequestStartTick = clock.MonotonicMs();
    data.Version = "HTTP/1.1";
    data.HostHeader = "www.example.com";
    data.UserAgent = agents[i % 3];
    data.Cookie = (i % 2 == 0) ? "a=1; b=2" : "";
    data.Referer = (i % 4 == 1) ? "http://www.example.com/index.html" : "";
    // The start tick was taken before this step, so the recorded duration is 3 + i milliseconds: 3
    // for the first request, 52 for the last.
    clock.Advance(3 + i);
    log.WriteRequestRecord(data);
    bytes += data.BytesSent;
    // GoAccess counts a visitor by address, date and user agent. The date is the same throughout,
    // so the pair is enough: 7 addresses and 3 agents give 21 visitors.
    visitors.emplace(address, agents[i % 3]);
    clock.Advance(10000);
  }
  // Closed before the file is read, here and by goaccess, so that both see the finished log.
  log.CloseLogFile();

  const std::string text = ReadWholeFile(path);
  const size_t fieldsAt = text.find("#Fields: ");
  ASSERT_NE(fieldsAt, std::string::npos);
  // The line ends in CR LF; cutting before both keeps a CR out of the last field name.
  const std::string fieldsLine = text.substr(fieldsAt, text.find("\r\n", fieldsAt) - fieldsAt);
  const std::string format = GoAccessFormat(fieldsLine);
  const std::string json = folder.File("report.json");
  // The format contains blanks, so it is quoted for the shell. The global configuration is left
  // out to keep the machine's own settings from changing the result.
  const std::string command = "goaccess '" + path + "' --no-global-config --log-format='" + format +
                              "' --date-format=%Y-%m-%d --time-format=%H:%M:%S -o '" + json +
                              "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string report = ReadWholeFile(json);
  EXPECT_EQ(JsonNumber(report, "total_requests"), 50) << format;
  EXPECT_EQ(JsonNumber(report, "valid_requests"), 50);
  EXPECT_EQ(JsonNumber(report, "failed_requests"), 0);
  // Only the bytes sent count here, 95325 in all; the received bytes of the POST requests must not
  // be added.
  EXPECT_EQ(JsonNumber(report, "bandwidth"), bytes);
  EXPECT_EQ(JsonNumber(report, "unique_visitors"), static_cast<int64_t>(visitors.size()));
}

}  // namespace
}  // namespace ky
