#include "engine/http/HeaderRoutines.h"

#include "platform/HttpCli.h"
#include "platform/HttpFraming.h"

#include <gtest/gtest.h>

namespace ky {
namespace {

const std::string kBlock =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: text/HTML\r\n"
    "ETag: \"AbC\"\r\n"
    "X-Empty:\r\n"
    "X-Blank:   \r\n"
    "Set-Cookie: a=1\r\n"
    "Set-Cookie: b=2\r\n"
    "Last: tail  ";

TEST(HeaderRoutines, GetHeaderValue) {
  struct Case {
    std::string name;
    std::string block;
    std::string value;
  } cases[] = {
      {"ETag", kBlock, "\"abc\""},  // lower-cased, quotes kept
      {"content-type", kBlock, "text/html"},
      {"CONTENT-TYPE", kBlock, "text/html"},
      {"X-Empty", kBlock, ""},
      {"X-Blank", kBlock, ""},
      {"Last", kBlock, "tail  "},  // last line without line end, trailing blanks kept
      {"Set-Cookie", kBlock, "a=1"},  // first of two
      // Only whole names at a line start match.
      {"type", kBlock, ""},
      {"Content", kBlock, ""},
      {"tag", kBlock, ""},
      {"Content-Type:", kBlock, ""},
      {"", kBlock, ""},
      {"GET /x HTTP/1.1\r\nHost", "GET /x HTTP/1.1\r\nHost: h\r\n", ""},
      // A kept header has no status line: its first line is a header too.
      {"Host", "Host: first\r\nHost: second\r\n", "first"},
      {"Host", "Host: only", "only"},
      {"Content-Encoding", "Content-Encoding: gzip\r\nContent-Type: text/html\r\n", "gzip"},
      // A request or status line is never taken for a header.
      {"HTTP/1.1", "HTTP/1.1 200 OK\r\nX: 1\r\n", ""},
      // A name followed by a blank before the colon is not that header.
      {"Host", "GET / HTTP/1.1\r\nHost : h\r\n", ""},
      // LF-only line ends, and a tab after the colon.
      {"A", "GET / HTTP/1.1\nA:\tone\nB: two\n", "one"},
      {"B", "GET / HTTP/1.1\nA:\tone\nB: two\n", "two"},
      // The name may not pull in text across a line break.
      {"A\r\nB", "GET / HTTP/1.1\r\nA\r\nB: x\r\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(GetHeaderValue(c.name, c.block), c.value) << c.name;
}

// Media types are case-blind and their parameters do not count.
TEST(HeaderRoutines, MediaTypeOf) {
  struct Case {
    const char* contentType;
    const char* type;
  } cases[] = {
      {"text/html", "text/html"},
      {"TEXT/HTML", "text/html"},
      {"text/html; charset=utf-8", "text/html"},
      {" Text/Html ;Charset=UTF-8", "text/html"},
      {"text/html\t;", "text/html"},
      {"image/PNG", "image/png"},
      {"", ""},
      {"; charset=utf-8", ""},
  };
  std::string type = "left over";
  for (const Case& c : cases) {
    MediaTypeOf(c.contentType, type);
    EXPECT_EQ(type, c.type) << c.contentType;
  }
}

TEST(HeaderRoutines, SetHeaderValue) {
  struct Case {
    std::string name, value;
    bool replace, addAlways;
    std::string before, after;
  } cases[] = {
      // Replacing keeps the caller's letter case and the line's place.
      {"content-type", "text/plain", true, false, "HTTP/1.1 200 OK\r\nContent-Type: a\r\nX: 1\r\n\r\n",
       "HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\nX: 1\r\n\r\n"},
      {"X", "2", false, false, "HTTP/1.1 200 OK\r\nX: 1\r\n\r\n", "HTTP/1.1 200 OK\r\nX: 1\r\n\r\n"},
      // A replaced last line without line end gains one.
      {"X", "2", true, false, "HTTP/1.1 200 OK\r\nX: 1", "HTTP/1.1 200 OK\r\nX: 2\r\n"},
      // Add always appends a second line; the closing empty line goes.
      {"X", "2", true, true, "HTTP/1.1 200 OK\r\nX: 1\r\n\r\n", "HTTP/1.1 200 OK\r\nX: 1\r\nX: 2\r\n"},
      {"Y", "v", true, false, "HTTP/1.1 200 OK\r\nX: 1\r\n", "HTTP/1.1 200 OK\r\nX: 1\r\nY: v\r\n"},
      // A kept header's first line is replaced in place.
      {"Content-Type", "text/plain", true, false, "Content-Type: a\r\nX: 1\r\n", "Content-Type: text/plain\r\nX: 1\r\n"},
      // Content-Length goes in as the second line.
      {"Content-Length", "10", true, false, "HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nA: 1\r\nB: 2\r\n"},
      {"Content-Length", "10", true, false, "HTTP/1.1 200 OK", "HTTP/1.1 200 OKContent-Length: 10\r\n"},
      // "Length" inside "Content-Length" is another header: it is added.
      {"Length", "5", true, false, "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nLength: 5\r\n"},
      // A block of only CR LF CR LF is too short to lose its end.
      {"X", "1", true, false, "\r\n\r\n", "\r\n\r\nX: 1\r\n"},
  };
  for (const auto& c : cases) {
    std::string block = c.before;
    EXPECT_TRUE(SetHeaderValue(c.name, c.value, c.replace, block, c.addAlways));
    EXPECT_EQ(block, c.after) << c.name << " in " << c.before;
  }
}

// Name or value pointing into the block itself: the block moves while the
// line is written, so they are copied first.
TEST(HeaderRoutines, SetHeaderValueFromTheBlockItself) {
  std::string block = "HTTP/1.1 200 OK\r\nServer: origin-name-long-enough\r\nX: 1\r\n";
  block.shrink_to_fit();
  const std::string_view server = std::string_view(block).substr(block.find("origin"), 23);
  EXPECT_TRUE(SetHeaderValue("Via", server, true, block, false));  // appended: the block grows
  EXPECT_EQ(block, "HTTP/1.1 200 OK\r\nServer: origin-name-long-enough\r\nX: 1\r\nVia: origin-name-long-enough\r\n");
  const std::string_view name = std::string_view(block).substr(block.find("Server"), 6);
  EXPECT_TRUE(SetHeaderValue(name, "short", true, block, false));  // replaced in place
  EXPECT_EQ(block, "HTTP/1.1 200 OK\r\nServer: short\r\nX: 1\r\nVia: origin-name-long-enough\r\n");
}

TEST(HeaderRoutines, SetHeaderValueRefusesLineBreaks) {
  const std::string original = "HTTP/1.1 200 OK\r\nX: 1\r\n\r\n";
  for (const auto& [name, value] : std::initializer_list<std::pair<std::string, std::string>>{
           {"X", "a\r\nSet-Cookie: evil=1"}, {"X", "a\nb"}, {"X", "a\rb"}, {"X\r\nY", "1"}, {"New\n", "1"}}) {
    std::string block = original;
    EXPECT_FALSE(SetHeaderValue(name, value, true, block, false));
    EXPECT_FALSE(SetHeaderValue(name, value, true, block, true));
    EXPECT_EQ(block, original);
  }
}

TEST(HeaderRoutines, RemoveHeader) {
  struct Case {
    std::string name, before, after;
  } cases[] = {
      {"x", "HTTP/1.1 200 OK\r\nX: 1\r\nY: 2\r\n\r\n", "HTTP/1.1 200 OK\r\nY: 2\r\n\r\n"},
      {"X", "HTTP/1.1 200 OK\r\nX: 1\r\nX: 2\r\n", "HTTP/1.1 200 OK\r\nX: 2\r\n"},  // first only
      {"Y", "HTTP/1.1 200 OK\r\nX: 1\r\nY: 2", "HTTP/1.1 200 OK\r\nX: 1\r\nY: 2"},  // no line end: stays
      {"Z", "HTTP/1.1 200 OK\r\nX: 1\r\n", "HTTP/1.1 200 OK\r\nX: 1\r\n"},
      {"Type", "HTTP/1.1 200 OK\r\nContent-Type: a\r\n", "HTTP/1.1 200 OK\r\nContent-Type: a\r\n"},
      {"Vary", "Vary: x\r\nVary: y\r\n", "Vary: y\r\n"},  // a kept header's first line
      {"Server", "Server: origin\r\nX: 1\r\n", "X: 1\r\n"},
  };
  for (const auto& c : cases) {
    std::string block = c.before;
    RemoveHeader(c.name, block);
    EXPECT_EQ(block, c.after) << c.name << " in " << c.before;
  }
}

TEST(HeaderRoutines, ParseCookieHeader) {
  struct Case {
    std::string text, name;
    bool takeOut;
    std::string value, textAfter;
  } cases[] = {
      {"a=1; sid=42; b=2", "sid", true, "42", "a=1;  b=2"},  // the separating blank stays
      {"a=1; sid=42; b=2", "sid", false, "42", "a=1; sid=42; b=2"},
      {"Cookie: a=1; b=2", "a", false, "1", "a=1; b=2"},  // prefix dropped even without take-out
      {"cookie: a=1", "a", false, "", "cookie: a=1"},  // the prefix is case-sensitive
      {"a=1; b=2", "b", true, "2", "a=1;"},
      {"a=1; b=2", "a", true, "1", "b=2"},
      {"a=; b=2", "a", true, "", "b=2"},
      {"a=1;b=", "b", true, "", "a=1;"},
      {"a=x y ; b=2", "a", false, "x y ", "a=x y ; b=2"},  // value not trimmed
      {"a=1;\tb=2", "b", false, "2", "a=1;\tb=2"},
      {"  a=1", "a", false, "1", "  a=1"},
      // Names match at cookie boundaries only, and with their case.
      {"sid=42", "id", true, "", "sid=42"},
      {"xsid=1; sid=2", "sid", false, "2", "xsid=1; sid=2"},
      {"q=sid=9; sid=2", "sid", false, "2", "q=sid=9; sid=2"},
      {"SID=1", "sid", false, "", "SID=1"},
      {"a=1", "b", true, "", "a=1"},
      {"", "a", true, "", ""},
      // Of several copies the first names the value; take-out leaves none.
      {"KyDomain=aaa; KyDomain=bbb; other=1", "KyDomain", true, "aaa", "other=1"},
      {"a=1; sid=1; b=2; sid=3", "sid", true, "1", "a=1;  b=2;"},
      {"sid=1; sid=2", "sid", false, "1", "sid=1; sid=2"},
      {"sid=; sid=2; sid=3", "sid", true, "", ""},
      {"sid=1; \x01sid=2", "sid", true, "1", ""},  // the control byte goes with the trim
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(ParseCookieHeader(text, c.name, c.takeOut), c.value) << c.name << " in " << c.text;
    EXPECT_EQ(text, c.textAfter) << c.name << " in " << c.text;
  }
}

TEST(HeaderRoutines, ResetHttpClientEventsClearsTheTenRequestEvents) {
  EXPECT_EQ(ResetHttpClientEvents(nullptr), nullptr);
  Loop loop;
  THttpCli client(loop);
  auto notify = [](THttpCli&) {};
  auto error = [](THttpCli&, int) {};
  client.OnSessionConnected = error;
  client.OnSessionClosed = error;
  client.OnRequestHeaderBegin = notify;
  client.OnDocBegin = notify;
  client.OnDocData = [](THttpCli&, std::string_view) {};
  client.OnDocEnd = notify;
  client.OnSendBegin = notify;
  client.OnSendData = [](THttpCli&, uint64_t) {};
  client.OnSendEnd = notify;
  client.OnRequestDone = [](THttpCli&, THttpRequest, int) {};
  client.OnBeforeHeaderSend = [](THttpCli&, const std::string&, std::vector<std::string>&) {};
  client.OnRequestHeaderEnd = notify;
  client.OnHeaderBegin = notify;
  client.OnHeaderData = notify;
  client.OnHeaderEnd = notify;
  EXPECT_EQ(ResetHttpClientEvents(&client), &client);
  EXPECT_FALSE(client.OnSessionConnected || client.OnSessionClosed || client.OnRequestHeaderBegin ||
               client.OnDocBegin || client.OnDocData || client.OnDocEnd || client.OnSendBegin ||
               client.OnSendData || client.OnSendEnd || client.OnRequestDone);
  EXPECT_TRUE(client.OnBeforeHeaderSend && client.OnRequestHeaderEnd && client.OnHeaderBegin &&
              client.OnHeaderData && client.OnHeaderEnd);
}

TEST(HeaderRoutines, PosesAsProxyHeader) {
  struct Case {
    std::string_view line;
    bool poses;
  } cases[] = {
      {"Front_End_Https: on", true},
      {"X_Forwarded_For: 10.0.0.1", true},
      {"x-forwarded_for: 10.0.0.1", true},
      {"KEEP_ALIVE: 5", true},
      {"Accept_Encoding: gzip", true},
      {"Transfer_Encoding: chunked", true},
      {"Content_Length: 4", true},
      {"Proxy_Authorization: Basic eDp5", true},
      {"proxy_x: 1", true},
      // The real names are each proxy's own to handle, other names pass.
      {"Front-End-Https: on", false},
      {"X-Forwarded-For: 10.0.0.1", false},
      {"X_Forwarded_For_Me: 1", false},
      {"X_Custom_Name: 1", false},
      {"Proxy_: 1", false},
      {"Front_End_Https", false},
  };
  for (const Case& c : cases) EXPECT_EQ(PosesAsProxyHeader(c.line), c.poses) << c.line;
}

TEST(HeaderRoutines, NamesProxyOwnHeader) {
  HopByHopHeaders hopByHop;
  hopByHop.AddConnectionLine("Connection: X-Secret");
  struct Case {
    std::string_view line;
    bool own;
  } cases[] = {
      {"Host: evil.test", true},
      {"content-length: 2", true},
      {"Transfer-Encoding: chunked", true},
      {"Connection: close", true},
      {"Keep-Alive: 5", true},
      {"X-Forwarded-For: 192.0.2.1", true},
      {"Front-End-Https: on", true},
      {"Proxy-Authorization: Basic eDp5", true},
      {"TE: trailers", true},
      {"Upgrade: h2c", true},
      {"x-secret: 1", true},  // named by the client's Connection
      // "_" spellings, and blanks no framing check refused.
      {"Content_Length: 2", true},
      {"X_Forwarded_For: 1", true},
      {" Host: evil.test", true},
      {"Content-Length\t: 2", true},
      {"Host", true},
      // Other names, however close, pass.
      {"X-Len: 2", false},
      {"X-Host: a", false},
      {"Hostname: a", false},
      {"Content-Length-Hint: 2", false},
      {"Accept-Encoding: gzip", false},
      {"Cookie: a=1", false},
      {"Proxy-: 1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(NamesProxyOwnHeader(c.line, hopByHop), c.own) << c.line;
}

}  // namespace
}  // namespace ky
