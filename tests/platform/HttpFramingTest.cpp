/*
 * Checks which HTTP request heads are accepted, which are refused with what status, and which
 * header lines are removed as hop-by-hop. RequestHeadChecker is a state machine fed one line at a
 * time: it answers NeedMore until a blank line completes the head or a bad line ends it in an
 * error, and then holds that verdict until Reset. Check drives it for the table and size tests, so
 * those state only the input and the expected verdict. The remaining tests call the free functions
 * directly for Host values, request lines, hop-by-hop removal and small header lookups.
 */
#include "platform/HttpFraming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ky {
namespace {

// Feeds a head the way line mode delivers it: one line at a time, each
// with its LF.
RequestHeadChecker Check(const std::string& head) {
  // Feeding stops at the first verdict, so a head refused on its second line is not fed its third.
  // The checker is returned by value for the caller to query.
  RequestHeadChecker checker;
  size_t start = 0;
  while (start < head.size() && checker.State() == RequestHeadChecker::Result::NeedMore) {
    size_t lf = head.find('\n', start);
    // A last piece without an LF is fed as it stands, up to the end of the string. Otherwise the
    // LF stays part of the line.
    size_t end = lf == std::string::npos ? head.size() : lf + 1;
    // The view is cut from the caller's string by offset, so NUL bytes inside the head reach the
    // checker instead of ending the text.
    checker.FeedLine(std::string_view(head).substr(start, end - start));
    start = end;
  }
  return checker;
}

struct HeadCase {
  const char* name;
  std::string head;
  // For a refused head this is the HTTP status to answer with, such as 400 or 501. It also selects
  // which group of checks the loop runs.
  int status;  // 0 = complete
  // Rows that leave out framing and length expect no body. For refused heads the two fields are
  // not compared at all.
  BodyFraming framing = BodyFraming::None;
  uint64_t length = 0;
};

TEST(RequestHeadChecker, FramingTable) {
  // Both prefixes stop after the Host line without the closing blank line, so each row can append
  // its own headers and must supply the final empty line itself. Because Host is already there,
  // appending another one makes the "two Host" cases.
  const std::string get = "GET / HTTP/1.1\r\nHost: a\r\n";
  const std::string post = "POST / HTTP/1.1\r\nHost: a\r\n";
  // Accepted rows come first, then refused ones. The length limit is tested on both sides:
  // 9223372036854775807, the largest signed 64-bit value, passes and one more gives 400. Rows with
  // a NUL pass an explicit byte count, since a plain literal would end at the NUL. Literals such
  // as "b\x01" "c" are split because a hex escape takes in as many hex digits as follow, and would
  // swallow the c. An unsupported coding before a final chunked gives 501, while a list that does
  // not end in chunked gives 400.
  const HeadCase cases[] = {
      {"plain GET", get + "\r\n", 0, BodyFraming::None, 0},
      {"LF line ends", "GET / HTTP/1.1\nHost: a\n\n", 0, BodyFraming::None, 0},
      {"length", post + "Content-Length: 5\r\n\r\n", 0, BodyFraming::Length, 5},
      {"length with blanks", post + "Content-Length: \t5 \r\n\r\n", 0, BodyFraming::Length, 5},
      {"length zero", post + "content-length: 0\r\n\r\n", 0, BodyFraming::Length, 0},
      {"same length twice", post + "Content-Length: 5\r\nContent-Length: 5\r\n\r\n", 0,
       BodyFraming::Length, 5},
      {"largest length", post + "Content-Length: 9223372036854775807\r\n\r\n", 0, BodyFraming::Length,
       9223372036854775807ull},
      {"chunked", post + "Transfer-Encoding: chunked\r\n\r\n", 0, BodyFraming::Chunked, 0},
      {"chunked any case", post + "transfer-encoding: CHUNKED\r\n\r\n", 0, BodyFraming::Chunked, 0},
      {"X-Host is not Host", get + "X-Host: b\r\n\r\n", 0, BodyFraming::None, 0},
      {"empty value", get + "X-Empty:\r\n\r\n", 0, BodyFraming::None, 0},
      {"tab and bytes above 0x7F in a value", get + "X-A: b\tc \xE9\xFF\r\n\r\n", 0, BodyFraming::None, 0},
      {"Host of an IPv6 address", "GET / HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n", 0},
      {"empty Host", "GET / HTTP/1.1\r\nHost:\r\n\r\n", 0},

      {"Host with credentials", "GET / HTTP/1.1\r\nHost: user:pw@h.test:81\r\n\r\n", 400},
      {"Host with a user", "GET / HTTP/1.1\r\nHost: user@h.test\r\n\r\n", 400},
      {"length and chunked", post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"chunked and length", post + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n", 400},
      {"differing lengths", post + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n", 400},
      {"length list", post + "Content-Length: 5, 5\r\n\r\n", 400},
      {"length not a number", post + "Content-Length: abc\r\n\r\n", 400},
      {"negative length", post + "Content-Length: -1\r\n\r\n", 400},
      {"signed length", post + "Content-Length: +5\r\n\r\n", 400},
      {"hex length", post + "Content-Length: 0x5\r\n\r\n", 400},
      {"empty length", post + "Content-Length:\r\n\r\n", 400},
      {"length overflow", post + "Content-Length: 9223372036854775808\r\n\r\n", 400},
      {"blank before colon", get + "X-A : b\r\n\r\n", 400},
      {"tab before colon", get + "Content-Length\t: 5\r\n\r\n", 400},
      {"blank inside name", get + "X A: b\r\n\r\n", 400},
      {"no colon", get + "NoColonHere\r\n\r\n", 400},
      {"no name", get + ": b\r\n\r\n", 400},
      {"folded with blank", get + "X-A: b\r\n c\r\n\r\n", 400},
      {"folded with tab", get + "X-A: b\r\n\tc\r\n\r\n", 400},
      {"NUL in value", get + std::string("X-A: b\0c\r\n\r\n", 12), 400},
      {"bare CR in value", get + "X-A: b\rc\r\n\r\n", 400},
      {"bare CR in request line", "GET /\r HTTP/1.1\r\n\r\n", 400},
      {"NUL in request line", std::string("GET /\0 HTTP/1.1\r\n\r\n", 20), 400},
      {"two Host", get + "Host: b\r\n\r\n", 400},
      {"control byte in a value", get + "X-A: b\x01" "c\r\n\r\n", 400},
      {"escape in a value", get + "X-A: \x1b[31m\r\n\r\n", 400},
      {"unit separator in a value", get + "X-A: b\x1f\r\n\r\n", 400},
      {"DEL in a value", get + "X-A: b\x7f\r\n\r\n", 400},
      {"control byte in a name", get + "X\x02" "A: b\r\n\r\n", 400},
      {"Host with blanks", "GET / HTTP/1.1\r\nHost: a b c\r\n\r\n", 400},
      {"Host with a tab", "GET / HTTP/1.1\r\nHost: a\tb\r\n\r\n", 400},
      {"Host with a path", "GET / HTTP/1.1\r\nHost: x/y\r\n\r\n", 400},
      {"Host with a backslash", "GET / HTTP/1.1\r\nHost: x\\y\r\n\r\n", 400},
      {"Host with a query", "GET / HTTP/1.1\r\nHost: x?y\r\n\r\n", 400},
      {"Host with a fragment", "GET / HTTP/1.1\r\nHost: x#y\r\n\r\n", 400},
      {"Host with a control byte", "GET / HTTP/1.1\r\nHost: x\x0by\r\n\r\n", 400},
      {"two Host any case", get + "HOST: a\r\n\r\n", 400},
      {"coding not chunked", post + "Transfer-Encoding: gzip\r\n\r\n", 400},
      {"chunked not last", post + "Transfer-Encoding: chunked, gzip\r\n\r\n", 400},
      {"chunked twice", post + "Transfer-Encoding: chunked, chunked\r\n\r\n", 400},
      {"chunked twice over two lines", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"empty coding", post + "Transfer-Encoding: \r\n\r\n", 400},
      {"chunked in HTTP/1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"other coding before chunked", post + "Transfer-Encoding: gzip, chunked\r\n\r\n", 501},
      {"other coding on its own line", post + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
  };
  for (const auto& c : cases) {
    const RequestHeadChecker checker = Check(c.head);
    if (c.status == 0) {
      // Detail is printed on failure, so a wrongly refused head shows the checker's own
      // explanation.
      EXPECT_EQ(checker.State(), RequestHeadChecker::Result::HeadComplete) << c.name << ": " << checker.Detail();
      EXPECT_EQ(checker.Framing(), c.framing) << c.name;
      EXPECT_EQ(checker.ContentLength(), c.length) << c.name;
    } else {
      EXPECT_EQ(checker.State(), RequestHeadChecker::Result::Error) << c.name;
      EXPECT_EQ(checker.Status(), c.status) << c.name << ": " << checker.Detail();
      // An error has to carry both a reason phrase and a detail text. The table checks only that
      // they are not empty, so their wording may change without touching it.
      EXPECT_FALSE(checker.Reason().empty()) << c.name;
      EXPECT_FALSE(checker.Detail().empty()) << c.name;
    }
  }
}

TEST(RequestHeadChecker, SizeLimits) {
  // The length counts the line without its CRLF. The fixed parts take 5 + 9 = 14 characters, so
  // 8192 gives 8178 letters in the target. A length below 14 would wrap around in the unsigned
  // subtraction.
  const auto requestLine = [](size_t length) {
    const std::string prefix = "GET /", suffix = " HTTP/1.1";
    return prefix + std::string(length - prefix.size() - suffix.size(), 'a') + suffix + "\r\n";
  };
  // Status 0 means no error was raised. The limit is inclusive: 8192 characters pass and 8193 are
  // refused with 414, the code for an overlong target, where overlong headers give 431.
  EXPECT_EQ(Check(requestLine(8192) + "\r\n").Status(), 0);
  EXPECT_EQ(Check(requestLine(8193) + "\r\n").Status(), 414);
  EXPECT_EQ(Check(requestLine(8193) + "\r\n").Reason(), "URI Too Long");

  // The name, colon and blank take 5 characters, so the length must be at least 5. As above, the
  // CRLF is not counted.
  const auto headerLine = [](size_t length) { return "X-A: " + std::string(length - 5, 'b') + "\r\n"; };
  EXPECT_EQ(Check("GET / HTTP/1.1\r\n" + headerLine(8192) + "\r\n").Status(), 0);
  EXPECT_EQ(Check("GET / HTTP/1.1\r\n" + headerLine(8193) + "\r\n").Status(), 431);

  std::string hundred = "GET / HTTP/1.1\r\n";
  // One hundred header lines are allowed and the next one is refused. The request line is not part
  // of that count, and repeating an ordinary name such as X-A is no error.
  for (int i = 0; i < 100; ++i) hundred += "X-A: b\r\n";
  EXPECT_EQ(Check(hundred + "\r\n").Status(), 0);
  EXPECT_EQ(Check(hundred + "X-A: b\r\n\r\n").Status(), 431);

  // Under the line limits, over the block limit: 17 lines of 4000 bytes.
  std::string big = "GET / HTTP/1.1\r\n";
  // With line ends, 16 lines take 16 * 4002 = 64032 bytes, and the request line adds 16 for 64048.
  // The next line brings the total to 68050. Each line is under 8192 and 17 is far below 100
  // lines, so only the total size can cause the refusal.
  for (int i = 0; i < 16; ++i) big += headerLine(4000);
  EXPECT_EQ(Check(big + "\r\n").Status(), 0);
  big += headerLine(4000);
  const RequestHeadChecker over = Check(big + "\r\n");
  EXPECT_EQ(over.Status(), 431);
  EXPECT_EQ(over.Reason(), "Request Header Fields Too Large");
}

TEST(RequestHeadChecker, VerdictStaysUntilReset) {
  RequestHeadChecker checker;
  checker.FeedLine("GET / HTTP/1.1\r\n");
  // The line has no colon, so it is refused. The blank line that follows would normally complete a
  // head, but must not turn the error into a success.
  EXPECT_EQ(checker.FeedLine("bad line\r\n"), RequestHeadChecker::Result::Error);
  EXPECT_EQ(checker.FeedLine("\r\n"), RequestHeadChecker::Result::Error);
  EXPECT_EQ(checker.Status(), 400);

  // Reset has to clear the status as well as the state, so the same checker can take a fresh head
  // from its request line on.
  checker.Reset();
  EXPECT_EQ(checker.Status(), 0);
  EXPECT_EQ(checker.FeedLine("POST / HTTP/1.1\r\n"), RequestHeadChecker::Result::NeedMore);
  EXPECT_EQ(checker.FeedLine("Content-Length: 3\r\n"), RequestHeadChecker::Result::NeedMore);
  EXPECT_EQ(checker.FeedLine("\r\n"), RequestHeadChecker::Result::HeadComplete);
  // A further line belongs to the body or the next request, not this head.
  EXPECT_EQ(checker.FeedLine("Content-Length: 4\r\n"), RequestHeadChecker::Result::HeadComplete);
  // A length of 4 would have conflicted with 3 had it been read as part of the head. Finding 3
  // still there shows the line was ignored.
  EXPECT_EQ(checker.ContentLength(), 3u);
}

TEST(RequestHeadChecker, HostValues) {
  struct Case {
    const char* value;
    // One flag serves both checks below: the function's result, and whether a head with this Host
    // value is accepted.
    bool valid;
  } cases[] = {
      {"", true},
      {"h.test", true},
      {"h.test:8080", true},
      {"h.test.", true},
      {"H.Test:", true},
      {"127.0.0.1:80", true},
      {"[::1]", true},
      {"[::1]:8080", true},
      {"[::ffff:1.2.3.4]", true},
      {"[v1.x:y]", true},
      {"a-b_c~d!$&'()*+;=", true},
      {"%61dmin.test", true},
      {"[::1", false},
      {"[", false},
      {"]", false},
      {"[]", false},
      {"a]", false},
      {"[1.2.3.4]", false},
      {"[::1]x", false},
      {"[::1]:80:81", false},
      {"[v.x]", false},
      {"admin.test,x", false},
      {"x, admin.test", false},
      {"a>b", false},
      {"a<b", false},
      {"b\xC3\xBC" "cher.test", false},
      {"h:8o", false},
      {"h:80:81", false},
      {"::1", false},
      {"%6", false},
      {"%zz.test", false},
      {"user@h", false},
      {"h/x", false},
      {"h?x", false},
      {"h#x", false},
      {"a b", false},
      {"\"h\"", false},
  };
  for (const auto& c : cases) {
    // Testing the function and then the whole head keeps the two in step. If the checker stopped
    // using the same rules for Host, the second check would fail for some row.
    EXPECT_EQ(IsHostAndPort(c.value), c.valid) << c.value;
    const std::string head = std::string("GET / HTTP/1.1\r\nHost: ") + c.value + "\r\n\r\n";
    RequestHeadChecker checker;
    RequestHeadChecker::Result result = RequestHeadChecker::Result::NeedMore;
    size_t start = 0;
    while (result == RequestHeadChecker::Result::NeedMore && start < head.size()) {
      // Each head built here ends in an LF and so the search finds one on each pass. Without that,
      // npos + 1 would wrap to 0 and break the substring length.
      const size_t end = head.find('\n', start) + 1;
      result = checker.FeedLine(std::string_view(head).substr(start, end - start));
      start = end;
    }
    EXPECT_EQ(checker.Status(), c.valid ? 0 : 400) << c.value;
  }
}

TEST(RequestLine, Split) {
  struct Case {
    const char* line;
    // Validity and the split are separate: the three parts below are expected for refused lines
    // too. The line end may be CRLF, LF or absent.
    bool valid;
    const char* method;
    const char* target;
    const char* version;
  } cases[] = {
      {"GET / HTTP/1.1\r\n", true, "GET", "/", "HTTP/1.1"},
      {"GET /a?b=c HTTP/1.0", true, "GET", "/a?b=c", "HTTP/1.0"},
      {"CONNECT example.com:443 HTTP/1.1\n", true, "CONNECT", "example.com:443", "HTTP/1.1"},
      {"PROPFIND http://h/x HTTP/1.1", true, "PROPFIND", "http://h/x", "HTTP/1.1"},
      {"OPTIONS * HTTP/1.1", true, "OPTIONS", "*", "HTTP/1.1"},
      {"GET HTTPS://h:1?q HTTP/1.1", true, "GET", "HTTPS://h:1?q", "HTTP/1.1"},
      // Targets in none of the four forms, and fragments.
      {"M-SEARCH * HTTP/1.1", false, "M-SEARCH", "*", "HTTP/1.1"},
      {"GET a/../admin/s HTTP/1.1", false, "GET", "a/../admin/s", "HTTP/1.1"},
      {"GET ./admin/s HTTP/1.1", false, "GET", "./admin/s", "HTTP/1.1"},
      {"GET %61dmin/s HTTP/1.1", false, "GET", "%61dmin/s", "HTTP/1.1"},
      {"GET 0/x HTTP/1.1", false, "GET", "0/x", "HTTP/1.1"},
      {"GET ftp://h/x HTTP/1.1", false, "GET", "ftp://h/x", "HTTP/1.1"},
      {"GET h:80 HTTP/1.1", false, "GET", "h:80", "HTTP/1.1"},
      {"CONNECT /x HTTP/1.1", false, "CONNECT", "/x", "HTTP/1.1"},
      {"CONNECT http://h:443/ HTTP/1.1", false, "CONNECT", "http://h:443/", "HTTP/1.1"},
      {"CONNECT * HTTP/1.1", false, "CONNECT", "*", "HTTP/1.1"},
      {"GET /pics/a.jpg#x HTTP/1.1", false, "GET", "/pics/a.jpg#x", "HTTP/1.1"},
      {"GET /a#b?c=d HTTP/1.1", false, "GET", "/a#b?c=d", "HTTP/1.1"},
      {"GET /a?b#c HTTP/1.1", false, "GET", "/a?b#c", "HTTP/1.1"},
      {"GET http://h/a#b HTTP/1.1", false, "GET", "http://h/a#b", "HTTP/1.1"},
      {"GET / HTTP/2.0", false, "GET", "/", "HTTP/2.0"},
      {"GET / http/1.1", false, "GET", "/", "http/1.1"},
      {"GET /  HTTP/1.1", false, "GET", "/", " HTTP/1.1"},
      {"GET  / HTTP/1.1", false, "GET", "", "/ HTTP/1.1"},
      {"GET / HTTP/1.1 x", false, "GET", "/", "HTTP/1.1 x"},
      {"GET /", false, "GET", "/", ""},
      {"GET", false, "GET", "", ""},
      {"", false, "", "", ""},
      {"G(T / HTTP/1.1", false, "G(T", "/", "HTTP/1.1"},
      {"GET /a\tb HTTP/1.1", false, "GET", "/a\tb", "HTTP/1.1"},
      {"GET /a\x7F HTTP/1.1", false, "GET", "/a\x7F", "HTTP/1.1"},
  };
  for (const auto& c : cases) {
    // A new object for each row keeps parts of the previous line from satisfying the checks when a
    // split leaves fields empty.
    RequestLineParts parts;
    EXPECT_EQ(SplitRequestLine(c.line, parts), c.valid) << c.line;
    EXPECT_EQ(parts.method, c.method) << c.line;
    EXPECT_EQ(parts.target, c.target) << c.line;
    EXPECT_EQ(parts.version, c.version) << c.line;
  }
}

TEST(HopByHop, RemovesFixedAndConnectionNamedHeaders) {
  // The Connection value names X-Secret with a blank before the comma and in another case than the
  // header itself, so matching must trim and ignore case. X-Secretive checks that whole names are
  // compared, and "Proxy" that it is not caught along with the Proxy- names.
  std::vector<std::string> lines = {
      "Host: a",          "Connection: keep-alive, X-Secret , Content-Length",
      "Keep-Alive: 5",    "TE: trailers",
      "Trailer: X-T",     "Transfer-Encoding: chunked",
      "Upgrade: h2c",     "Proxy-Authorization: Basic x",
      "proxy-connection: close", "x-secret: 1",
      "Content-Length: 5", "X-Secretive: stays",
      "Proxy: not a Proxy- header",
  };
  // Nine of the 13 lines go: eight by their fixed names, and x-secret because Connection lists it.
  // Content-Length is listed there too but stays, since losing it would change how the body is
  // delimited.
  EXPECT_EQ(RemoveHopByHopHeaders(lines), 9u);
  const std::vector<std::string> kept = {"Host: a", "Content-Length: 5", "X-Secretive: stays",
                                         "Proxy: not a Proxy- header"};
  EXPECT_EQ(lines, kept);
}

TEST(HopByHop, KeepFlagsWinOverConnectionNames) {
  std::vector<std::string> lines = {"Connection: Keep-Alive, Transfer-Encoding", "Keep-Alive: 5",
                                    "Transfer-Encoding: chunked", "Upgrade: x"};
  // Connection names Keep-Alive and Transfer-Encoding for removal, yet the flags protect them.
  // Upgrade has no flag here and is still removed, so the flags exempt single headers and do not
  // switch the filter off.
  RemoveHopByHopHeaders(lines, HopByHopHeaders::kKeepConnection | HopByHopHeaders::kKeepKeepAlive |
                                   HopByHopHeaders::kKeepTransferEncoding);
  const std::vector<std::string> kept = {"Connection: Keep-Alive, Transfer-Encoding", "Keep-Alive: 5",
                                         "Transfer-Encoding: chunked"};
  EXPECT_EQ(lines, kept);
}

TEST(HopByHop, BlockKeepsStatusLineAndLineEnds) {
  const std::string block =
      "HTTP/1.1 200 OK\r\nConnection: X-A\r\nX-A: 1\r\nServer: s\r\nUpgrade: y\nDate: d\r\n";
  // X-A goes because Connection names it, and Upgrade goes although its line ends in a bare LF.
  // The surviving lines keep their own CRLF.
  EXPECT_EQ(RemoveHopByHopHeaders(block), "HTTP/1.1 200 OK\r\nServer: s\r\nDate: d\r\n");
  // The request line contains colons but must pass through as the first line, not be parsed as a
  // header.
  EXPECT_EQ(RemoveHopByHopHeaders(std::string_view("GET http://a:80/ HTTP/1.1\r\nTE: x\r\n")),
            "GET http://a:80/ HTTP/1.1\r\n");
}

TEST(HeaderHelpers, NamesValuesTokens) {
  EXPECT_TRUE(HeaderNameIs("HOST: a", "host"));
  EXPECT_FALSE(HeaderNameIs("X-Host: a", "host"));
  EXPECT_FALSE(HeaderNameIs("Hostname: a", "host"));
  // Blanks are trimmed only at the very ends of the text. With the CRLF still attached, the blank
  // after "close" is not at the end and stays, so callers must strip the line end first to get a
  // clean value.
  EXPECT_EQ(HeaderValue("Connection: \t close \r\n"), "close \r\n");
  EXPECT_EQ(HeaderValue(StripLineEnd("Connection: \t close \r\n")), "close");
  EXPECT_TRUE(HasToken("Keep-Alive, Upgrade", "upgrade"));
  // Empty list elements are skipped, and a token must match as a whole, ignoring case.
  EXPECT_TRUE(HasToken(" ,close,", "CLOSE"));
  EXPECT_FALSE(HasToken("closed", "close"));
}

}  // namespace
}  // namespace ky
