// The two line formats: the trace and event lines of the engine's own
// format, and the W3C record with its escaping and "-" rules.
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "engine/log/PellionLogLine.h"
#include "engine/log/W3CLogLine.h"
#include "platform/DateTime.h"
#include "tests/common/TimeZoneGuard.h"
#include "tests/engine/log/LogTestSupport.h"

namespace ky {
namespace {

// Query, UserName, the browser's headers and the byte counts are not set here, so tests see what
// the formatter puts in for them. The text members are views, here of literals, which outlive the
// returned copy.
RequestLogData SampleRequest() {
  RequestLogData data;
  data.ClientAddress = "10.0.0.7";
  data.ClientPort = "50123";
  data.ClientHostName = "-";
  data.ClientCountry = "-";
  data.LocalAddress = "10.0.0.1";
  data.TargetHost = "www.example.com";
  data.ServerName = "Default";
  data.BackendHost = "192.168.1.20";
  data.BackendPort = "8080";
  data.Method = "GET";
  data.Path = "/index.html";
  data.Status = "200";
  data.Version = "HTTP/1.1";
  return data;
}

// Accepts any date and time, since the test below runs on the real clock. The parentheses are
// escaped because they are part of the line.
const char* const kStamp = R"(\(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\))";

TEST(PellionLogLine, LinesMatchTheirPatterns) {
  // Once a host name is known the trace line shows it in place of the address; with "-" the
  // address stays.
  RequestLogData named = SampleRequest();
  named.ClientHostName = "client.example.net";
  named.ClientCountry = "Germany";
  const RequestLogData plain = SampleRequest();
  struct Case {
    std::string line;
    std::string pattern;
  };
  // The reverse proxy's trace line shows the path alone, while the content proxy puts the target
  // host in front of it. In the content proxy's refusal the name passed in does not appear, which
  // leaves two blanks after "HTTP".
  const std::vector<Case> cases = {
      {FormatTraceLine(plain, ProxyKind::ReverseProxy),
       R"(< HTTP/1\.1 GET: /index\.html \[10\.0\.0\.1 <- 10\.0\.0\.7 - - )" + std::string(kStamp) + R"(\])"},
      {FormatTraceLine(named, ProxyKind::ReverseProxy),
       R"(< HTTP/1\.1 GET: /index\.html \[10\.0\.0\.1 <- client\.example\.net - Germany )" +
           std::string(kStamp) + R"(\])"},
      {FormatTraceLine(plain, ProxyKind::ContentProxy),
       R"(< HTTP/1\.1 GET: www\.example\.com/index\.html \[10\.0\.0\.1 <- 10\.0\.0\.7 - - )" +
           std::string(kStamp) + R"(\])"},
      {ListenerStartedLine(ProxyKind::ReverseProxy, false),
       "! HTTP reverse proxy server started " + std::string(kStamp)},
      {ListenerStartedLine(ProxyKind::ReverseProxy, true),
       "! HTTPS reverse proxy server started " + std::string(kStamp)},
      {ListenerStartedLine(ProxyKind::ContentProxy, false),
       "! HTTP content proxy server started " + std::string(kStamp)},
      {ListenerCannotStartLine(ProxyKind::ReverseProxy, true),
       R"(! HTTPS reverse proxy server cannot start\. Possible reason: the listening port is already )"
       R"(used by some other program/reverseProxy!)"},
      {ListenerCannotStartLine(ProxyKind::ContentProxy, false),
       R"(! HTTP content proxy server cannot start\. Possible reason: the listening port is already )"
       R"(used by some other program/contentProxy!)"},
      {ListenerStoppedLine(false), "! HTTP server stopped " + std::string(kStamp)},
      {ListenerStoppedLine(true), "! HTTPS server stopped " + std::string(kStamp)},
      {ClientDisconnectedLine("client.example.net", "Germany"),
       "! HTTP - client\\.example\\.net - Germany disconnected"},
      {ClientRefusedLine(ProxyKind::ReverseProxy, TraceLineClientName(plain), "-"),
       R"(! HTTP 10\.0\.0\.7 \(-\) is refused due to IP/domain/country access rules \(contact )"
       R"(reverseProxy admin for access\))"},
      {ClientRefusedLine(ProxyKind::ContentProxy, "ignored", "Germany"),
       R"(! HTTP  \(Germany\) is refused due to IP/domain/country access rules \(contact )"
       R"(contentProxy admin for access\))"},
  };
  for (const Case& c : cases) {
    // regex_match has to cover the whole line, so extra text at either end fails too.
    EXPECT_TRUE(std::regex_match(c.line, std::regex(c.pattern))) << c.line << "\n  !~ " << c.pattern;
  }
}

TEST(PellionLogLine, TraceLineCarriesTheLocalDateAndTime) {
  // The zone must be set before SetLocalTime, which works out the clock's value from a local time.
  // The locals go in reverse order, so the override ends before its clock is gone.
  TimeZoneGuard zone(kCentralEuropeTz);
  ManualClock clock;
  ScopedClockOverride use(clock);
  SetLocalTime(clock, 2009, 11, 5, 14, 3, 27);
  EXPECT_EQ(FormatTraceLine(SampleRequest(), ProxyKind::ReverseProxy),
            "< HTTP/1.1 GET: /index.html [10.0.0.1 <- 10.0.0.7 - - (2009-11-05 14:03:27)]");
  SetLocalTime(clock, 2009, 11, 6, 0, 0, 0);  // midnight keeps its time
  EXPECT_EQ(ListenerStoppedLine(false), "! HTTP server stopped (2009-11-06 00:00:00)");
}

// The indexes follow the order of the "#Fields: " line: 0 is date, 2 is c-ip, 21 is cs(Referer).
// They are not checked, so each must be below 22.
LogFieldSwitchArray Only(std::initializer_list<size_t> indexes) {
  LogFieldSwitchArray switches{};
  for (const size_t i : indexes) switches[i] = true;
  return switches;
}

TEST(W3CLogLine, FieldsLineNamesTheSelectedFields) {
  // Each name brings its own blank after it, so the line ends in a blank even when no field is
  // selected.
  EXPECT_EQ(FormatW3CFieldsLine(LogFieldSwitchArray{}), "#Fields: ");
  EXPECT_EQ(FormatW3CFieldsLine(kDefaultLogFieldSwitches), "#Fields: time c-ip cs-method cs-uri-stem sc-status ");
  LogFieldSwitchArray all;
  all.fill(true);
  EXPECT_EQ(FormatW3CFieldsLine(all),
            "#Fields: date time c-ip c-port cs-username s-sitename s-computername s-ip s-port cs-method "
            "cs-uri-stem cs-uri-query sc-status sc-win32-status sc-bytes cs-bytes time-taken cs-version "
            "cs-host cs(User-Agent) cs(Cookie) cs(Referer) ");
}

TEST(W3CLogLine, RecordsOfTheSelectedFields) {
  TimeZoneGuard zone(kCentralEuropeTz);
  // The tick count starts at 1000, the value given to RequestStartTick below. After the advance of
  // 1234 ms time-taken is therefore 1234, and the wall clock has gone from 14:03:27 to 14:03:28.
  ManualClock clock(0, 1000);
  ScopedClockOverride use(clock);
  SetLocalTime(clock, 2009, 11, 5, 14, 3, 27);
  RequestLogData data = SampleRequest();
  data.RequestStartTick = 1000;
  clock.Advance(1234);  // the wall clock moves too: 14:03:28
  data.BytesSent = 5120;
  data.BytesReceived = 17;
  LogFieldSwitchArray all;
  all.fill(true);
  struct Case {
    LogFieldSwitchArray switches;
    std::string line;
  };
  // A record is stamped with the time it is written, not the start of the request. Fields without
  // a value become "-", an empty user name "Guest", and no selected field gives an empty text.
  const std::vector<Case> cases = {
      {kDefaultLogFieldSwitches, "14:03:28 10.0.0.7 GET /index.html 200 "},
      {LogFieldSwitchArray{}, ""},
      {Only({0, 1}), "2009-11-05 14:03:28 "},
      {Only({13, 14, 15, 16}), "- 5120 17 1234 "},
      {all,
       "2009-11-05 14:03:28 10.0.0.7 50123 Guest www.example.com Default 192.168.1.20 8080 GET "
       "/index.html - 200 - 5120 17 1234 HTTP/1.1 - - - - "},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatW3CLine(data, c.switches), c.line);
}

// Blanks would split a field in two for every reader of the format, and
// line breaks would forge records: no field may carry either.
TEST(W3CLogLine, BlanksAndControlBytesAreEscapedInEveryField) {
  struct Case {
    size_t field;
    // A pointer to member lets one loop fill a different field for each case. The member is a
    // view, so the case's string has to outlive the formatting, as it does here.
    std::string_view RequestLogData::*member;
    std::string value;
    std::string text;
  };
  const std::vector<Case> cases = {
      {4, &RequestLogData::UserName, "John Doe", "John+Doe"},
      {20, &RequestLogData::Cookie, "a=1; b=2", "a=1;+b=2"},
      {19, &RequestLogData::UserAgent, "Mozilla/5.0 (X11; Linux)", "Mozilla/5.0+(X11;+Linux)"},
      {10, &RequestLogData::Path, "/a b\r\n2009-11-05 00:00:00 forged", "/a+b%0D%0A2009-11-05+00:00:00+forged"},
      {11, &RequestLogData::Query, "q=\x01\t\x7f%", "q=%01%09%7F%"},
      {18, &RequestLogData::HostHeader, "host\x1b[31m", "host%1B[31m"},
      // a password in the Host value never reaches the file
      {18, &RequestLogData::HostHeader, "alice:s3cret@example.org:8080", "example.org:8080"},
      {18, &RequestLogData::HostHeader, "a@b:p@ss@example.org", "example.org"},
      {18, &RequestLogData::HostHeader, "alice:s3cret@", "-"},
      {21, &RequestLogData::Referer, "http://x/ y", "http://x/+y"},
      {9, &RequestLogData::Method, "G T", "G+T"},
      {5, &RequestLogData::TargetHost, "*://Default", "*://Default"},
      {2, &RequestLogData::ClientAddress, "", "-"},
      {9, &RequestLogData::Method, "", "-"},
      {4, &RequestLogData::UserName, "", "Guest"},
      {8, &RequestLogData::BackendPort, "", "-"},
      {19, &RequestLogData::UserAgent, "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
  };
  for (const Case& c : cases) {
    RequestLogData data = SampleRequest();
    data.*c.member = c.value;
    EXPECT_EQ(FormatW3CLine(data, Only({c.field})), c.text + " ") << "field " << c.field;
  }
}

// Whatever bytes the client sent, a record splits at its blanks into
// exactly the selected fields, and holds no control byte.
TEST(W3CLogLine, AnyBytesKeepTheRecordParseable) {
  // The fixed seed gives the same bytes on each run, so a failing round can be repeated.
  std::mt19937 random(12345);
  LogFieldSwitchArray all;
  all.fill(true);
  // Declared outside the loop because the request holds views into these strings; they are
  // refilled before a new request is built.
  std::vector<std::string> values(10);
  for (int round = 0; round < 2000; ++round) {
    for (std::string& value : values) {
      // Lengths run from 0 to 11, so empty values come up as well and test the "-" and "Guest"
      // rules.
      value.resize(random() % 12);
      for (char& c : value) c = static_cast<char>(random() % 256);
    }
    RequestLogData data = SampleRequest();
    data.UserName = values[0];
    data.Method = values[1];
    data.Path = values[2];
    data.Query = values[3];
    data.HostHeader = values[4];
    data.UserAgent = values[5];
    data.Cookie = values[6];
    data.Referer = values[7];
    data.Version = values[8];
    data.TargetHost = values[9];
    const std::string line = FormatW3CLine(data, all);
    size_t blanks = 0;
    bool clean = true;
    for (size_t i = 0; i < line.size(); ++i) {
      const auto byte = static_cast<unsigned char>(line[i]);
      if (byte == ' ') {
        ++blanks;
        // Two blanks in a row mean that a field was written with nothing in it, which a reader
        // splitting at blanks would lose.
        if (i > 0 && line[i - 1] == ' ') clean = false;  // an empty field
      }
      if (byte < 0x20 || byte == 0x7F) clean = false;
    }
    ASSERT_TRUE(clean) << line;
    // Each field ends in one blank, so the blanks must equal the number of fields. A blank left in
    // a value would make one too many.
    ASSERT_EQ(blanks, kW3CLogFieldCount) << line;
  }
}

TEST(W3CLogLine, RefusedClientRecordIsClearedFirst) {
  RequestLogData data = SampleRequest();
  data.UserName = "previous user";
  data.Query = "id=1";
  data.Cookie = "session=old";
  data.BytesSent = 99;
  // The client's address and port and the server name survive. The site becomes "*://Default", the
  // status 403, the 99 bytes 0, and what was left of an earlier request is gone.
  data.ClearForRefusal();
  LogFieldSwitchArray all;
  all.fill(true);
  // Date, time and time-taken depend on the clock, which this test does not replace, so they are
  // left out of the comparison.
  all[0] = all[1] = all[16] = false;  // clock fields
  EXPECT_EQ(FormatW3CLine(data, all),
            "10.0.0.7 50123 Guest *://Default Default - - - - - 403 - 0 0 - - - - - ");
}

}  // namespace
}  // namespace ky
