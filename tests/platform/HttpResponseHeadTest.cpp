/*
 * Checks how response heads are parsed when they arrive in arbitrary pieces, and what is concluded
 * about the body and about reusing the connection. Parse feeds a ResponseHeadParser and gathers
 * what it reports into an Outcome; ParseAllWays repeats that for different splits and requires
 * equal outcomes. The parser must be told the request method through Reset before the first Feed,
 * because it affects the body framing. After an interim head, ResetForNextHead prepares it for the
 * following one.
 */
#include "platform/HttpResponseHead.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ky {
namespace {

using Status = ResponseHeadParser::Status;

struct Outcome {
  Status status = Status::NeedMore;
  // Total bytes taken over all pieces. On a complete head it must end just behind the blank line,
  // so that the caller knows where the body starts.
  size_t consumed = 0;
  int code = 0;
  BodyFraming framing = BodyFraming::None;
  uint64_t length = 0;
  bool keepAlive = false;
  bool reusable = false;
  std::vector<std::string> lines;  // as the per-line events would see them
  // Comparing all members means that a split which alters any of them, even only the collected
  // lines, fails the test.
  bool operator==(const Outcome&) const = default;
};

// The cuts are ascending offsets into the input. The end of the input is added as the last bound,
// so an empty list feeds everything in one call.
Outcome Parse(const std::string& input, const std::vector<size_t>& cuts, const char* method) {
  ResponseHeadParser parser;
  parser.Reset(method);
  Outcome out;
  std::vector<size_t> bounds = cuts;
  bounds.push_back(input.size());
  size_t start = 0;
  for (size_t end : bounds) {
    // Only lines completed by this call are copied, from the count before it up to the count after
    // it. A line spread over several pieces is therefore collected once, when its end arrives.
    const size_t before = parser.LineCount();
    size_t consumed = 0;
    out.status = parser.Feed(std::string_view(input).substr(start, end - start), consumed);
    out.consumed += consumed;
    for (size_t i = before; i < parser.LineCount(); ++i) out.lines.emplace_back(parser.Line(i));
    start = end;
    // Once there is a verdict, the remaining pieces are not fed. They would be body bytes or
    // follow an error.
    if (out.status != Status::NeedMore) break;
  }
  // The code is read even after an error, which shows how far parsing got: 200 if a header line
  // was at fault, 0 if the status line was refused.
  out.code = parser.StatusCode();
  // Framing and reuse are read only from a complete head. Otherwise the defaults stay, which also
  // keeps outcomes of failed parses comparable.
  if (out.status == Status::Complete) {
    out.framing = parser.Framing();
    out.length = parser.ContentLength();
    out.keepAlive = parser.KeepAlive();
    out.reusable = parser.Reusable();
  }
  return out;
}

Outcome ParseAllWays(const std::string& input, const char* method = "GET") {
  const Outcome whole = Parse(input, {}, method);
  std::vector<size_t> everyByte;
  // Cuts at 1 to size - 1 give pieces of one byte each, so CR and LF always arrive in separate
  // calls.
  for (size_t i = 1; i < input.size(); ++i) everyByte.push_back(i);
  EXPECT_EQ(Parse(input, everyByte, method), whole) << "byte by byte: " << input;
  // Each possible cut into two pieces is tried as well, since a parser may handle single bytes
  // correctly and still lose state between longer pieces. The number of parses grows with the
  // input length, so inputs should stay short.
  for (size_t cut = 1; cut < input.size(); ++cut)
    EXPECT_EQ(Parse(input, {cut}, method), whole) << "cut at " << cut << ": " << input;
  return whole;
}

TEST(ResponseHead, LinesAsReceivedAndBodyLeftOver) {
  // The head mixes CRLF with a bare LF, and one header has no blank after its colon but one at its
  // end. Lines must keep such details, while Value returns the trimmed text.
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=x\r\nX-Odd:no-blank \r\nContent-Length: 4\n\r\n";
  const Outcome out = ParseAllWays(head + "bodyHTTP/1.1");
  EXPECT_EQ(out.status, Status::Complete);
  // The text behind the blank line must be left unconsumed, even where it looks like the start of
  // another response.
  EXPECT_EQ(out.consumed, head.size());
  const std::vector<std::string> lines = {"HTTP/1.1 200 OK", "Content-Type: text/html; charset=x",
                                          "X-Odd:no-blank ", "Content-Length: 4"};
  EXPECT_EQ(out.lines, lines);

  // An Outcome holds no reason, version or header values, so these are read from a second parser
  // directly.
  ResponseHeadParser parser;
  parser.Reset();
  size_t consumed = 0;
  ASSERT_EQ(parser.Feed(head, consumed), Status::Complete);
  EXPECT_EQ(parser.Reason(), "OK");
  EXPECT_EQ(parser.Version(), "HTTP/1.1");
  EXPECT_EQ(parser.Value("content-type"), "text/html; charset=x");
  EXPECT_EQ(parser.Value("x-odd"), "no-blank");
  EXPECT_EQ(parser.Value("missing"), "");
}

TEST(ResponseHead, FramingAndReuseTable) {
  struct Case {
    const char* name;
    std::string head;
    const char* method;
    Status status;
    // Also compared for refused heads, unlike the fields below it.
    int code;
    BodyFraming framing = BodyFraming::None;
    uint64_t length = 0;
    // What version and Connection header ask for. Reusable is stricter: a body that runs to the
    // close, a switched protocol, a tunnel or ambiguous framing rules out reuse even when this is
    // true.
    bool keepAlive = false;
    bool reusable = false;
  } cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", "GET", Status::Complete, 200,
       BodyFraming::Length, 10, true, true},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "GET", Status::Complete, 200,
       BodyFraming::Chunked, 0, true, true},
      {"no length: to the close", "HTTP/1.1 200 OK\r\n\r\n", "GET", Status::Complete, 200,
       BodyFraming::UntilClose, 0, true, false},
      {"close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\n", "GET", Status::Complete,
       200, BodyFraming::Length, 1, false, false},
      {"1.0 without keep-alive", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\n", "GET", Status::Complete,
       200, BodyFraming::Length, 1, false, false},
      {"1.0 with keep-alive", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 1\r\n\r\n",
       "GET", Status::Complete, 200, BodyFraming::Length, 1, true, true},
      {"HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", "HEAD", Status::Complete, 200,
       BodyFraming::None, 0, true, true},
      {"204", "HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\n", "GET", Status::Complete, 204,
       BodyFraming::None, 0, true, true},
      {"304", "HTTP/1.1 304 Not Modified\r\n\r\n", "GET", Status::Complete, 304, BodyFraming::None, 0, true,
       true},
      {"101", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n", "GET", Status::Complete, 101,
       BodyFraming::None, 0, true, false},
      {"CONNECT tunnel", "HTTP/1.1 200 Connection established\r\n\r\n", "CONNECT", Status::Complete, 200,
       BodyFraming::None, 0, true, false},
      {"CONNECT refused", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", "CONNECT",
       Status::Complete, 403, BodyFraming::Length, 0, true, true},
      {"no reason", "HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n", "GET", Status::Complete, 200,
       BodyFraming::Length, 0, true, true},
      {"length and chunked: chunked, no reuse",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", "GET",
       Status::Complete, 200, BodyFraming::Chunked, 0, true, false},
      {"same length twice: no reuse", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\n",
       "GET", Status::Complete, 200, BodyFraming::Length, 3, true, false},
      {"gzip coding: to the close", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", "GET",
       Status::Complete, 200, BodyFraming::UntilClose, 0, true, false},
      {"chunked in 1.0: to the close",
       "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n", "GET",
       Status::Complete, 200, BodyFraming::UntilClose, 0, true, false},
      {"folded line: no reuse", "HTTP/1.1 200 OK\r\nX-A: 1\r\n 2\r\nContent-Length: 0\r\n\r\n", "GET",
       Status::Complete, 200, BodyFraming::Length, 0, true, false},
      {"line without colon kept", "HTTP/1.1 200 OK\r\nodd line\r\nContent-Length: 0\r\n\r\n", "GET",
       Status::Complete, 200, BodyFraming::Length, 0, true, true},

      {"differing lengths", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n", "GET",
       Status::Error, 200},
      {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: 3x\r\n\r\n", "GET", Status::Error, 200},
      {"folded length", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n 4\r\n\r\n", "GET", Status::Error, 200},
      {"blank before colon of length", "HTTP/1.1 200 OK\r\nContent-Length : 3\r\n\r\n", "GET",
       Status::Error, 200},
      {"chunked twice", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, chunked\r\n\r\n", "GET",
       Status::Error, 200},
      {"NUL", std::string("HTTP/1.1 200 OK\r\nX: \0\r\n\r\n", 24), "GET", Status::Error, 200},
      {"bare CR", "HTTP/1.1 200 OK\r\nX: a\rb\r\n\r\n", "GET", Status::Error, 200},
      {"HTTP/2", "HTTP/2.0 200 OK\r\n\r\n", "GET", Status::Error, 0},
      {"not HTTP", "ICY 200 OK\r\n\r\n", "GET", Status::Error, 0},
      {"short code", "HTTP/1.1 20 OK\r\n\r\n", "GET", Status::Error, 0},
      {"code 099", "HTTP/1.1 099 x\r\n\r\n", "GET", Status::Error, 0},
      {"junk after code", "HTTP/1.1 200x OK\r\n\r\n", "GET", Status::Error, 0},
      {"empty first line", "\r\nHTTP/1.1 200 OK\r\n\r\n", "GET", Status::Error, 0},
  };
  for (const auto& c : cases) {
    const Outcome out = ParseAllWays(c.head, c.method);
    EXPECT_EQ(out.status, c.status) << c.name;
    EXPECT_EQ(out.code, c.code) << c.name;
    // Refused rows end here, as they give no framing or reuse values.
    if (c.status != Status::Complete) continue;
    EXPECT_EQ(out.consumed, c.head.size()) << c.name;
    EXPECT_EQ(out.framing, c.framing) << c.name;
    EXPECT_EQ(out.length, c.length) << c.name;
    EXPECT_EQ(out.keepAlive, c.keepAlive) << c.name;
    EXPECT_EQ(out.reusable, c.reusable) << c.name;
  }
}

TEST(ResponseHead, InterimHeadThenFinalHead) {
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  const std::string final = "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\n";
  const std::string input = interim + final + "ok";
  ResponseHeadParser parser;
  parser.Reset("POST");
  size_t consumed = 0;
  ASSERT_EQ(parser.Feed(input, consumed), Status::Complete);
  // Feed must stop behind the first blank line although the final head is already in the same
  // buffer. The caller passes on the rest, starting at this offset.
  EXPECT_EQ(consumed, interim.size());
  EXPECT_TRUE(parser.IsInterim());
  parser.ResetForNextHead();
  size_t more = 0;
  ASSERT_EQ(parser.Feed(std::string_view(input).substr(consumed), more), Status::Complete);
  EXPECT_EQ(more, final.size());
  EXPECT_FALSE(parser.IsInterim());
  EXPECT_EQ(parser.StatusCode(), 201);
  // The status line and Content-Length make two. A higher count would mean that the line of the
  // interim head had been kept.
  EXPECT_EQ(parser.LineCount(), 2u);
  EXPECT_EQ(parser.Framing(), BodyFraming::Length);
}

TEST(ResponseHead, HeadRequestSurvivesNextHead) {
  ResponseHeadParser parser;
  parser.Reset("HEAD");
  size_t consumed = 0;
  parser.Feed("HTTP/1.1 103 Early Hints\r\n\r\n", consumed);
  // This must forget the 103 head but not the request method. If HEAD were lost here, the second
  // head would report a body of 9 bytes that does not come, and the caller would wait for it.
  parser.ResetForNextHead();
  ASSERT_EQ(parser.Feed("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n", consumed), Status::Complete);
  EXPECT_EQ(parser.Framing(), BodyFraming::None);
}

TEST(ResponseHead, Limits) {
  // Small limits keep the inputs short and the arithmetic below easy to follow.
  ResponseHeadParser::Limits limits;
  limits.maxLineBytes = 100;
  limits.maxHeadBytes = 1000;
  limits.maxLines = 5;
  const auto parse = [&](const std::string& input) {
    // Each call gets a new parser, so an error from one input cannot carry over to the next.
    ResponseHeadParser parser(limits);
    parser.Reset();
    size_t consumed = 0;
    return parser.Feed(input, consumed);
  };
  const std::string status = "HTTP/1.1 200 OK\r\n";
  // The length leaves out the CRLF and includes the 3 characters of "X: ", so it must be at least
  // 3.
  const auto line = [](size_t length) { return "X: " + std::string(length - 3, 'a') + "\r\n"; };
  EXPECT_EQ(parse(status + line(100) + "\r\n"), Status::Complete);
  EXPECT_EQ(parse(status + line(101) + "\r\n"), Status::Error);
  EXPECT_EQ(parse(status + line(101)), Status::Error);  // caught before the line ends
  // The status line counts towards maxLines: with four headers the head has 5 lines and passes,
  // with five it has 6 and fails.
  EXPECT_EQ(parse(status + line(10) + line(10) + line(10) + line(10) + "\r\n"), Status::Complete);
  EXPECT_EQ(parse(status + line(10) + line(10) + line(10) + line(10) + line(10) + "\r\n"), Status::Error);
  std::string many = status;
  // The status line takes 17 bytes and each header 102, so this is 17 + 4 * 102 = 425 bytes, well
  // under 1000.
  for (int i = 0; i < 4; ++i) many += line(100);
  EXPECT_EQ(parse(many + "\r\n"), Status::Complete);
  // Overwriting the last CRLF lengthens the final header line instead of adding a new one, so the
  // line count stays at 5. That line grows to 700 characters and the head to 1025 bytes, which
  // exceeds both byte limits.
  many.replace(many.size() - 2, 2, std::string(600, 'b') + "\r\n");
  EXPECT_EQ(parse(many), Status::Error);
}

}  // namespace
}  // namespace ky
