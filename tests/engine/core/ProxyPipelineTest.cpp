// The request pipeline both proxies share, driven without a network: a
// fake proxy connection (only the hooks a proxy must supply) adopts one end
// of a socketpair, and its fake back end can neither resolve nor connect,
// so every forwarded request fails over to the local 404. A table of
// pipelined requests goes through intake, the verdict, dispatch, the body
// drain, local answers and the finish on one kept connection.
#include "engine/core/ProxyBackendClient.h"
#include "engine/core/ProxyConnection.h"
#include "tests/fuzz/EngineFuzzSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ky {
namespace {

// What the fake connection saw, for the checks after it is gone.
struct PipelineRecord {
  std::vector<std::string> ends;  // "answered", "failed", "closed"; "-" when not open
  bool replyBlockKept = true;     // the answer block kept its memory across resets
  int refusals = 0;
};
PipelineRecord* record = nullptr;
bool refuseAtConnect = false;

class TPipelineConnection : public TProxyConnectionFor<TProxyBackendClient> {
 public:
  explicit TPipelineConnection(THttpMTServer* owner) : TProxyConnectionFor(owner) { SetBufSize(kPumpPieceSize); }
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

 protected:
  void ParseRequest() override {
    TProxyConnection::ParseRequest();
    const size_t capacity = replyBlock_.capacity();
    replyBlock_ = "left over from the last request";
    ResetProxyRequest();
    if (replyBlock_.capacity() < capacity || !replyBlock_.empty()) record->replyBlockKept = false;
    connectionText_ = KeepAlive ? "keep-alive" : "close";
  }
  void ProcessRequest() override {
    RequestState = 2;
    if (LineMode()) SetLineMode(false);
    bodyExpected_ = RequestContentLength;
    bodyReceived_ = 0;
    if (Method == "GET") {
      ProcessGet();
    } else if (Method == "HEAD") {
      ProcessHead();
    } else if (Method == "POST") {
      ProcessPost();
    } else {
      Answer501();
    }
  }
  bool HeadRequest() const override { return Method == "HEAD"; }
  void Answer401() override { Answer("401 Authorization Required", "WWW-Authenticate: Basic realm=\"t\"\r\n"); }
  void Answer403() override { Answer("403 Blocked", ""); }
  void Answer404() override { Answer("404 Server Not Found", ""); }
  void Answer501() override { Answer("501 Not Implemented", ""); }
  void StartBackendRequest() override {
    backend_->URL = "http://backend.invalid:8080" + Path;
    LaunchBackendRequest(Method == "HEAD");
  }
  void CloseRequestBooks(RequestEnd how, bool open) override {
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
  const std::vector<Exchange> table = {
      // forwarded; the back end cannot be reached: the local 404
      {"GET /send HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 404 Server Not Found+body", false},
      // a body that is not forwarded is read to its end before the answer
      {"POST /404 HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhello", "HTTP/1.1 404 Server Not Found+body",
       false},
      {"HEAD /send HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 404 Server Not Found", true},
      {"GET /401 HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 401 Authorization Required+body", false},
      {"DELETE /x HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 501 Not Implemented+body", false},
      // the last one asks for the close
      {"GET /403 HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", "HTTP/1.1 403 Blocked+body", false},
  };
  PipelineRecord seen;
  const std::vector<std::string> answers = Drive(table, seen);
  ASSERT_EQ(answers.size(), table.size());
  for (size_t i = 0; i < table.size(); ++i) EXPECT_EQ(answers[i], table[i].answer) << table[i].request;
  // Each request ended once, answered; the close after the last finds none open.
  std::vector<std::string> expectedEnds(table.size(), "answered");
  expectedEnds.push_back("-");
  EXPECT_EQ(seen.ends, expectedEnds);
  EXPECT_TRUE(seen.replyBlockKept);
}

TEST(ProxyPipeline, BodyLeftUnreadEndsTheConnectionAfterTheAnswer) {
  // An answer made before the body was taken: its bytes cannot be told
  // from a next request, so the connection ends after the answer and the
  // request behind it is never read.
  const Exchange next = {"GET /404 HTTP/1.1\r\nHost: a\r\n\r\n", "(never answered)", false};
  const std::vector<Exchange> cases = {
      // a refusal of a post-like request answers at once
      {"POST /403 HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n\r\nbody", "HTTP/1.1 403 Blocked+body", false},
      // a relayed body whose back end cannot be reached
      {"POST /send HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 404 Server Not Found+body",
       false},
  };
  for (const Exchange& exchange : cases) {
    PipelineRecord seen;
    const std::vector<std::string> answers = Drive({exchange, next}, seen);
    ASSERT_EQ(answers.size(), 1u) << exchange.request;
    EXPECT_EQ(answers[0], exchange.answer);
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
