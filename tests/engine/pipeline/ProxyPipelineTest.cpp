// The request pipeline both proxies share, driven without a network: a
// fake proxy connection (only the hooks a proxy must supply) adopts one end
// of a socketpair, and its fake back end can neither resolve nor connect,
// so every forwarded request fails over to the local 404. A table of
// pipelined requests goes through intake, the verdict, dispatch, the body
// drain, local answers and the finish on one kept connection; the fake's
// intake fills the request value, which must come to each request reset
// whole, its strings' memory kept.
#include "engine/pipeline/ProxyBackendClient.h"
#include "engine/pipeline/ProxyConnection.h"
#include "tests/fuzz/EngineFuzzSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace ky {
namespace {

// What the fake connection saw, for the checks after it is gone.
struct PipelineRecord {
  std::vector<std::string> ends;  // "answered", "failed", "closed"; "-" when not open
  std::vector<std::string> requests;  // each request's value at its end: "user|cookies|lines"
  bool resetWhole = true;      // each intake found the request value as new
  bool memoryKept = true;      // the answer block and forwarded lines kept their memory
  size_t lastBlockCapacity = 0, lastLineCapacity = 0;
  int refusals = 0;
};
PipelineRecord* record = nullptr;
bool refuseAtConnect = false;

class TPipelineConnection : public TProxyConnectionFor<TProxyBackendClient> {
 public:
  explicit TPipelineConnection(THttpMTServer* owner) : TProxyConnectionFor(owner) { SetBufSize(kPumpPieceSize); }
  using TProxyConnection::kDiscardBodyLimit;
  void PrepareConnection() override {
    TProxyConnection::PrepareConnection();
    ResetProxyRequest();
    requestFinished_ = true;  // no request yet
  }
  // The listener's connect event: the client filters' verdict.
  void CheckClientAtConnect() {
    SettleClientVerdict(refuseAtConnect ? ClientVerdict::Refused : ClientVerdict::Admitted);
  }
  void RefuseClient() override {
    ++record->refusals;
    TProxyConnection::RefuseClient();
  }

  // For the suspension's own test: a request begins and suspends; `seen`
  // gets each result its resume brings.
  ResumeTicket BeginAndSuspend(std::vector<int64_t>& seen) {
    ResetProxyRequest();
    return SuspendRequest([&seen](int64_t result) { seen.push_back(result); });
  }
  void NextRequest() { ResetProxyRequest(); }

 protected:
  // Intake: the cookies, an "X-User" as the credentials, the other lines
  // forwarded. Values of an earlier request would show in the record.
  void TakeRequest() override {
    const TProxyRequest& fresh = request_;
    if (fresh.Family != mfNone || !fresh.UserName.empty() || !fresh.Cookies.empty() ||
        !fresh.ForwardHeader.empty() || fresh.BodyExpected != 0 || fresh.BodyRelay || !replyBlock_.empty())
      record->resetWhole = false;
    if (replyBlock_.capacity() < record->lastBlockCapacity) record->memoryKept = false;
    for (const std::string& line : RequestHeader) {
      if (line.rfind("Cookie: ", 0) == 0) {
        if (!request_.Cookies.empty()) request_.Cookies += "; ";
        request_.Cookies += line.substr(8);
      } else if (line.rfind("X-User: ", 0) == 0) {
        request_.UserName = line.substr(8);
      } else {
        request_.AddForwardLine() = line;
      }
    }
    request_.EndForwardLines();
    if (!request_.ForwardHeader.empty() && request_.ForwardHeader[0].capacity() < record->lastLineCapacity)
      record->memoryKept = false;
    if (request_.UserName.empty()) request_.UserName = "Guest";
    request_.Family = Method == "GET" ? mfGetLike : Method == "HEAD" ? mfHead : Method == "POST" ? mfPostLike : mfNone;
    replyBlock_ = "a block that outgrows the short-string buffer of its string";
    record->lastBlockCapacity = replyBlock_.capacity();
    connectionText_ = KeepAlive ? "keep-alive" : "close";
  }
  void ProcessRequest() override {
    RequestState = 2;
    if (LineMode()) SetLineMode(false);
    request_.BodyExpected = RequestContentLength;
    request_.BodyReceived = 0;
    if (request_.Family == mfGetLike) {
      ProcessGet();
    } else if (request_.Family == mfHead) {
      ProcessHead();
    } else if (request_.Family == mfPostLike) {
      ProcessPost();
    } else {
      Answer501();
    }
  }
  // "/wait-ok" and "/wait-401": the user check suspends the request and
  // its resume, posted at once through the loop, lets it on or challenges it.
  THttpGetFlag CheckUser() override {
    if (Path != "/wait-ok" && Path != "/wait-401") return hgSendDoc;
    const ResumeTicket ticket =
        SuspendRequest([this](int64_t result) { ContinueAfterUserCheck(result == 0 ? hgSendDoc : hg401); });
    PostResume(ticket, Path == "/wait-ok" ? 0 : 1);
    return hgWillSendMySelf;
  }
  void Answer401() override { Answer("401 Authorization Required", "WWW-Authenticate: Basic realm=\"t\"\r\n"); }
  void Answer403() override { Answer("403 Blocked", ""); }
  void Answer404() override { Answer("404 Server Not Found", ""); }
  void Answer501() override { Answer("501 Not Implemented", ""); }
  void StartBackendRequest() override {
    backend_->URL = "http://backend.invalid:8080" + Path;
    LaunchBackendRequest(Method == "HEAD");
  }
  void CloseRequestBooks(RequestEnd how, bool open) override {
    if (open) {
      record->requests.push_back(request_.UserName + "|" + request_.Cookies + "|" +
                                 std::to_string(request_.ForwardHeader.size()));
      if (!request_.ForwardHeader.empty()) record->lastLineCapacity = request_.ForwardHeader[0].capacity();
    }
    record->ends.push_back(!open                          ? "-"
                           : how == RequestEnd::Answered ? "answered"
                           : how == RequestEnd::Failed   ? "failed"
                                                         : "closed");
  }

 private:
  void Answer(std::string_view status, std::string_view extraLines) {
    if (CannotAnswer()) return;
    SendPageAnswer(status, std::string(), kSiteNotImplementedPage, Path, extraLines);
  }
};

// The status lines of the answers in `stream`, each with "+body" when a
// body of its Content-Length followed; "?" for a truncated answer.
std::vector<std::string> StatusLines(const std::string& stream, const std::vector<bool>& headOnly) {
  std::vector<std::string> found;
  size_t at = 0;
  while (at < stream.size()) {
    const size_t end = stream.find("\r\n\r\n", at);
    if (end == std::string::npos) {
      found.push_back("?");
      break;
    }
    const std::string head = stream.substr(at, end + 4 - at);
    std::string line = head.substr(0, head.find("\r\n"));
    size_t length = 0;
    const size_t field = head.find("Content-Length: ");
    if (field != std::string::npos) length = std::stoul(head.substr(field + 16));
    at = end + 4;
    if (found.size() < headOnly.size() && !headOnly[found.size()] && length > 0) {
      line += "+body";
      at += length;
    }
    found.push_back(line);
  }
  return found;
}

struct Exchange {
  const char* request;
  const char* answer;  // status line, "+body" when the page follows
  bool headOnly;
  const char* value = "";  // the request value at its end: "user|cookies|forwarded lines"
};

std::vector<std::string> Drive(const std::vector<Exchange>& table, PipelineRecord& seen) {
  record = &seen;
  std::string input;
  std::vector<bool> headOnly;
  for (const Exchange& exchange : table) {
    input += exchange.request;
    headOnly.push_back(exchange.headOnly);
  }
  Loop loop;
  THttpMTServer server;
  server.OnClientConnect = [](THttpMTServer&, THttpMTConnection& client, int) {
    static_cast<TPipelineConnection&>(client).CheckClientAtConnect();
  };
  // The listener's verdict is the path: /401 /403 /404 answer, others are
  // forwarded (a post-like request with its body).
  const auto verdict = [](THttpMTServer&, THttpMTConnection& client, THttpGetFlag& flag) {
    const std::string& path = client.Path;
    const THttpGetFlag forward = flag == hg404 ? hgAcceptData : hgSendDoc;
    flag = path == "/401" ? hg401 : path == "/403" ? hg403 : path == "/404" ? hg404 : forward;
  };
  server.OnGetDocument = server.OnHeadDocument = server.OnPostDocument = verdict;
  std::string answer;
  const size_t expected = table.size();
  fuzz::DriveConnection<TPipelineConnection, TProxyBackendClient>(
      loop, server, reinterpret_cast<const uint8_t*>(input.data()), input.size(), &answer,
      [&](const std::string& sent) { return StatusLines(sent, headOnly).size() >= expected; });
  record = nullptr;
  return StatusLines(answer, headOnly);
}

TEST(ProxyPipeline, PipelinedRequestsOnOneKeptConnection) {
  // The first line is long, so that its string lives outside the string
  // object and a reset that freed it would show.
  const std::vector<Exchange> table = {
      // forwarded; the back end cannot be reached: the local 404
      {"GET /send HTTP/1.1\r\nAccept: text/html,application/xhtml+xml,application/xml\r\nHost: a\r\n"
       "X-User: ann\r\nCookie: a=1\r\nCookie: b=2\r\n\r\n",
       "HTTP/1.1 404 Server Not Found+body", false, "ann|a=1; b=2|2"},
      // a body that is not forwarded is read to its end before the answer
      {"POST /404 HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhello", "HTTP/1.1 404 Server Not Found+body",
       false, "Guest||2"},
      {"HEAD /send HTTP/1.1\r\nHost: a\r\nCookie: c=3\r\n\r\n", "HTTP/1.1 404 Server Not Found", true, "Guest|c=3|1"},
      {"GET /401 HTTP/1.1\r\nHost: a\r\nX-User: bob\r\n\r\n", "HTTP/1.1 401 Authorization Required+body", false,
       "bob||1"},
      {"DELETE /x HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 501 Not Implemented+body", false, "Guest||1"},
      // the last one asks for the close
      {"GET /403 HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", "HTTP/1.1 403 Blocked+body", false,
       "Guest||2"},
  };
  PipelineRecord seen;
  const std::vector<std::string> answers = Drive(table, seen);
  ASSERT_EQ(answers.size(), table.size());
  ASSERT_EQ(seen.requests.size(), table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(answers[i], table[i].answer) << table[i].request;
    EXPECT_EQ(seen.requests[i], table[i].value) << table[i].request;
  }
  // Each request ended once, answered; the close after the last finds none open.
  std::vector<std::string> expectedEnds(table.size(), "answered");
  expectedEnds.push_back("-");
  EXPECT_EQ(seen.ends, expectedEnds);
  EXPECT_TRUE(seen.resetWhole);
  EXPECT_TRUE(seen.memoryKept);
}

TEST(ProxyPipeline, SuspendedUserCheckResumesOnTheConnectionsLoop) {
  // The body of a suspended request waits in the socket until the resume
  // decides: relayed, or read and dropped before the challenge.
  const std::vector<Exchange> table = {
      {"GET /wait-ok HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 404 Server Not Found+body", false},
      {"HEAD /wait-401 HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 401 Authorization Required", true},
      {"POST /wait-401 HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhello",
       "HTTP/1.1 401 Authorization Required+body", false},
      {"GET /wait-401 HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", "HTTP/1.1 401 Authorization Required+body",
       false},
  };
  PipelineRecord seen;
  const std::vector<std::string> answers = Drive(table, seen);
  ASSERT_EQ(answers.size(), table.size());
  for (size_t i = 0; i < table.size(); ++i) EXPECT_EQ(answers[i], table[i].answer) << table[i].request;
  EXPECT_EQ(seen.ends.size(), table.size() + 1);
}

TEST(ProxySuspend, ResumeComesBackOnceAndOnlyToItsOwnRequest) {
  // No socket: the connection is only a handle on this thread's loop, and
  // the resumes come from another thread.
  Loop loop;
  PipelineRecord seen;
  record = &seen;
  TPipelineConnection connection(nullptr);
  connection.ThreadAttach(loop);
  std::vector<int64_t> results;
  // The posts have all been made when the loop runs.
  const auto deliver = [&] {
    for (int turn = 0; turn < 4; ++turn) loop.RunOnce(0);
  };
  const auto postFromThread = [](TProxyConnection::ResumeTicket ticket, int64_t result) {
    bool posted = false;
    std::thread([&] { posted = TProxyConnection::PostResume(ticket, result); }).join();
    return posted;
  };

  // A resume runs once, with its result; the same ticket again finds nothing.
  const TProxyConnection::ResumeTicket first = connection.BeginAndSuspend(results);
  EXPECT_TRUE(postFromThread(first, 7));
  EXPECT_TRUE(postFromThread(first, 8));
  deliver();
  EXPECT_EQ(results, std::vector<int64_t>{7});

  // The request ended while suspended and a later one suspended in turn:
  // the earlier ticket is dropped, the later one runs.
  const TProxyConnection::ResumeTicket stale = connection.BeginAndSuspend(results);
  connection.NextRequest();
  const TProxyConnection::ResumeTicket later = connection.BeginAndSuspend(results);
  EXPECT_TRUE(postFromThread(stale, 9));
  EXPECT_TRUE(postFromThread(later, 10));
  deliver();
  EXPECT_EQ(results, (std::vector<int64_t>{7, 10}));

  // The connection left the loop (it went back to its worker): the resume
  // has nowhere to go.
  const TProxyConnection::ResumeTicket gone = connection.BeginAndSuspend(results);
  connection.ThreadDetach();
  EXPECT_FALSE(postFromThread(gone, 11));
  deliver();
  EXPECT_EQ(results.size(), 2u);
  record = nullptr;
}

TEST(ProxyPipeline, BodyLeftUnreadIsDroppedAfterTheAnswerOrTheAnswerSaysClose) {
  // An answer made before the body was taken: a small rest is read and
  // dropped after it and the request behind it answered; a rest over the
  // limit makes the answer say close, and what follows is never read as a
  // request.
  const Exchange next = {"GET /404 HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 404 Server Not Found+body", false};
  const std::string large = "Content-Length: " + std::to_string(TPipelineConnection::kDiscardBodyLimit + 100);
  const std::string refusedLarge = "POST /403 HTTP/1.1\r\nHost: a\r\n" + large + "\r\n\r\nbody";
  const std::string relayedLarge = "POST /send HTTP/1.1\r\nHost: a\r\n" + large + "\r\n\r\nabc";
  struct Case {
    Exchange exchange;
    bool kept;
  };
  const std::vector<Case> cases = {
      // a refusal of a post-like request answers at once
      {{"POST /403 HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n\r\nbody", "HTTP/1.1 403 Blocked+body", false}, true},
      // a relayed body whose back end cannot be reached
      {{"POST /send HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 404 Server Not Found+body",
        false},
       true},
      {{refusedLarge.c_str(), "HTTP/1.1 403 Blocked+body", false}, false},
      {{relayedLarge.c_str(), "HTTP/1.1 404 Server Not Found+body", false}, false},
  };
  for (const Case& test : cases) {
    PipelineRecord seen;
    const std::vector<std::string> answers = Drive({test.exchange, next}, seen);
    ASSERT_EQ(answers.size(), test.kept ? 2u : 1u) << test.exchange.request;
    EXPECT_EQ(answers[0], test.exchange.answer);
    if (test.kept) EXPECT_EQ(answers[1], next.answer);
    ASSERT_FALSE(seen.ends.empty());
    EXPECT_EQ(seen.ends.front(), "answered");
  }
}

TEST(ProxyPipeline, ClientRefusedAtConnectGetsNoAnswer) {
  refuseAtConnect = true;
  PipelineRecord seen;
  const std::vector<std::string> answers = Drive({{"GET /404 HTTP/1.1\r\nHost: a\r\n\r\n", "", false}}, seen);
  refuseAtConnect = false;
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(seen.refusals, 1);
}

}  // namespace
}  // namespace ky
