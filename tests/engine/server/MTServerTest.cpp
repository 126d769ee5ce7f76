// The multi-threaded server base driven over loopback: a listener of the
// fixed-answer test connection, real sockets, real worker threads.
#include "tests/support/TestListener.h"
#include "tests/engine/server/LoopbackClient.h"
#include "tests/platform/LoopTestUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ky {
namespace {

using test::Get;
using test::LoopbackClient;
using test::WaitUntil;
using test::OpenDescriptorCount;

std::string ReadFixture(const char* name) {
  std::ifstream in(std::string(KY_SOURCE_DIR) + "/tests/engine/server/fixtures/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool IsOk(const std::string& answer, size_t bodySize = 1024) {
  size_t headEnd = answer.find("\r\n\r\n");
  return answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 && headEnd != std::string::npos &&
         answer.size() - headEnd - 4 == bodySize;
}

struct StartedListener {
  std::unique_ptr<TTestListener> listener = std::make_unique<TTestListener>();
  TTestListener* operator->() { return listener.get(); }
  bool Start() {
    listener->Start();
    return listener->WaitStarted();
  }
  const std::string& Port() const { return listener->BoundPort(); }
  int ClientCount() { return listener->Server()->GetClientCount(); }
};

TEST(MTServer, ConnectionsAreSpreadOverTheWorkers) {
  StartedListener l;
  l->ProcessorCount = 4;
  std::mutex mutex;
  std::set<TWorkerThreadBase*> workers;
  l->OnConnect = [&](TTestConnection& c) {
    std::lock_guard lock(mutex);
    workers.insert(c.GetWorkerThread());
  };
  ASSERT_TRUE(l.Start());
  std::vector<LoopbackClient> clients(8);
  for (auto& c : clients) {
    ASSERT_TRUE(c.Connect(l.Port()));
    ASSERT_TRUE(c.Send(Get()));
  }
  for (auto& c : clients) EXPECT_TRUE(IsOk(c.ReadAnswer()));
  std::lock_guard lock(mutex);
  EXPECT_EQ(workers.size(), 4u);  // all open at once: the least loaded worker each time
}

TEST(MTServer, KeepAlivePipeliningAndClose) {
  StartedListener l;
  ASSERT_TRUE(l.Start());
  LoopbackClient c;
  ASSERT_TRUE(c.Connect(l.Port()));
  // Three requests in one write: three answers in order, connection kept.
  ASSERT_TRUE(c.Send(Get("/a") + Get("/b") + Get("/c")));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(IsOk(c.ReadAnswer())) << i;
  ASSERT_TRUE(c.Send(Get("/d")));
  EXPECT_TRUE(IsOk(c.ReadAnswer()));
  ASSERT_TRUE(c.Send(Get("/e", "Connection: close\r\n")));
  std::string last = c.ReadAnswer();
  EXPECT_TRUE(IsOk(last));
  EXPECT_NE(last.find("\r\nConnection: close\r\n"), std::string::npos);
  EXPECT_TRUE(c.WaitClosed(2000));

  // HTTP/1.0 closes unless it asks for keep-alive.
  LoopbackClient old;
  ASSERT_TRUE(old.Connect(l.Port()));
  ASSERT_TRUE(old.Send("GET / HTTP/1.0\r\n\r\n"));
  bool closed = false;
  std::string all = old.ReadToEnd(&closed);
  EXPECT_TRUE(IsOk(all));
  EXPECT_TRUE(closed);
  LoopbackClient old2;
  ASSERT_TRUE(old2.Connect(l.Port()));
  ASSERT_TRUE(old2.Send("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
  std::string first = old2.ReadAnswer();
  EXPECT_TRUE(IsOk(first));
  EXPECT_NE(first.find("\r\nConnection: keep-alive\r\n"), std::string::npos);
  EXPECT_TRUE(IsOk(old2.ReadAnswer()));
}

TEST(MTServer, ClientOverMaxClientsGetsTheExactOverloadAnswer) {
  const std::string expected = ReadFixture("overload_answer.bin");
  ASSERT_EQ(expected.size(), kOverloadAnswer.size() + 1);
  StartedListener l;
  l->MaxClients = 2;
  l->SlowHeadMs = 600000;  // the holders' heads are not slow yet: none may make room
  ASSERT_TRUE(l.Start());
  LoopbackClient a, b, refused;
  for (LoopbackClient* c : {&a, &b}) {
    ASSERT_TRUE(c->Connect(l.Port()));
    ASSERT_TRUE(c->Send("GET / HTTP/1.1\r\n"));
  }
  ASSERT_TRUE(WaitUntil([&] { return l.ClientCount() == 2; }));
  ASSERT_TRUE(refused.Connect(l.Port()));
  ASSERT_TRUE(refused.Send(Get()));  // not read: the answer is the same
  bool closed = false;
  EXPECT_EQ(refused.ReadToEnd(&closed), expected);
  EXPECT_TRUE(closed);
  // The two within the limit are still served, and a slot that frees up is
  // taken by the next client.
  ASSERT_TRUE(a.Send("Host: a\r\n\r\n"));
  EXPECT_TRUE(IsOk(a.ReadAnswer()));
  refused.Close();
  b.Close();
  ASSERT_TRUE(WaitUntil([&] { return l.ClientCount() == 1; }));
  LoopbackClient next;
  ASSERT_TRUE(next.Connect(l.Port()));
  ASSERT_TRUE(next.Send(Get()));
  EXPECT_TRUE(IsOk(next.ReadAnswer()));
}

// How many listed connections of `l` hold true for `predicate`.
template <class Predicate>
int ListedWhere(StartedListener& l, Predicate predicate) {
  TCustomWSocketMTServer* server = l->Server()->SocketServer();
  std::lock_guard lock(server->ClientListLock());
  int count = 0;
  for (const TWSocketMTClient* client : server->ClientsLocked()) count += predicate(*client) ? 1 : 0;
  return count;
}

// Waits until `count` listed connections wait idle between requests: the
// server marks one once its answer has gone, a moment after the client
// may have read it.
bool IdleListed(StartedListener& l, int count) {
  return WaitUntil(
      [&] { return ListedWhere(l, [](const TWSocketMTClient& c) { return c.IdleSinceMs() != 0; }) == count; });
}

// True once the server has closed `c` whole (writes then fail), within
// two seconds; a half-closed connection that still reads stays false.
bool ClosedWhole(LoopbackClient& c) {
  for (int waited = 0; waited < 2000; waited += 50) {
    if (send(c.Fd(), "y", 1, MSG_NOSIGNAL) < 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// A full listener: a kept connection idle between requests makes room for
// a newcomer at once, the longest idle first; the newcomer is served and
// the others keep their places.
TEST(MTServer, TheLongestIdleKeptConnectionMakesRoom) {
  StartedListener l;
  l->MaxClients = 2;
  ASSERT_TRUE(l.Start());
  LoopbackClient older, newer;
  int idle = 0;
  for (LoopbackClient* c : {&older, &newer}) {
    ASSERT_TRUE(c->Connect(l.Port()));
    ASSERT_TRUE(c->Send(Get()));
    ASSERT_TRUE(IsOk(c->ReadAnswer()));
    ASSERT_TRUE(IdleListed(l, ++idle));
  }
  LoopbackClient first;
  ASSERT_TRUE(first.Connect(l.Port()));
  ASSERT_TRUE(first.Send(Get()));
  EXPECT_TRUE(IsOk(first.ReadAnswer()));
  EXPECT_TRUE(older.WaitClosed(2000));
  ASSERT_TRUE(IdleListed(l, 2));
  // `newer` has now waited longest.
  LoopbackClient second;
  ASSERT_TRUE(second.Connect(l.Port()));
  ASSERT_TRUE(second.Send(Get()));
  EXPECT_TRUE(IsOk(second.ReadAnswer()));
  EXPECT_TRUE(newer.WaitClosed(2000));
  ASSERT_TRUE(first.Send(Get()));
  EXPECT_TRUE(IsOk(first.ReadAnswer()));
  ASSERT_TRUE(second.Send(Get()));
  EXPECT_TRUE(IsOk(second.ReadAnswer()));
}

// A full listener of unfinished heads: the one unfinished longest makes
// room for a newcomer once it is slow, not before.
TEST(MTServer, TheSlowestUnfinishedHeadMakesRoom) {
  StartedListener l;
  l->MaxClients = 2;
  l->SlowHeadMs = 200;
  ASSERT_TRUE(l.Start());
  LoopbackClient slowest, slow;
  ASSERT_TRUE(slowest.Connect(l.Port()));
  ASSERT_TRUE(slowest.Send("GET / HTTP/1.1\r\nHost: a\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return l.ClientCount() == 1; }));
  ASSERT_TRUE(slow.Connect(l.Port()));  // listed later: the older of two equal starts goes first
  ASSERT_TRUE(slow.Send("GET / HTTP/1.1\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return l.ClientCount() == 2; }));
  // Until the heads are slow a newcomer finds the listener full. A refused
  // one waits for its close, and would make room first: each tries once
  // the one before has gone.
  std::string answer;
  ASSERT_TRUE(WaitUntil([&] {
    if (l.ClientCount() != 2) return false;
    LoopbackClient newcomer;
    if (!newcomer.Connect(l.Port()) || !newcomer.Send(Get())) return false;
    answer = newcomer.ReadAnswer();
    return IsOk(answer);
  }));
  EXPECT_TRUE(slowest.WaitClosed(2000));
  ASSERT_TRUE(slow.Send("Host: b\r\n\r\n"));
  EXPECT_TRUE(IsOk(slow.ReadAnswer()));
}

// A full listener, nothing slow: an address beyond its share (1) gives
// room first, one of its heads whatever their age, before a kept
// connection of another address that has waited idle longer.
TEST(MTServer, AnAddressBeyondItsShareMakesRoomFirst) {
  StartedListener l;
  l->MaxClients = 4;
  l->ConnectionsPerAddress = 1;
  l->SlowHeadMs = 600000;
  ASSERT_TRUE(l.Start());
  LoopbackClient idle;
  ASSERT_TRUE(idle.Connect(l.Port(), 3000, "127.0.0.3"));
  ASSERT_TRUE(idle.Send(Get()));
  ASSERT_TRUE(IsOk(idle.ReadAnswer()));
  ASSERT_TRUE(IdleListed(l, 1));
  LoopbackClient heads[3];
  for (auto& c : heads) {
    ASSERT_TRUE(c.Connect(l.Port(), 3000, "127.0.0.2"));
    ASSERT_TRUE(c.Send("GET / HTTP/1.1\r\n"));
  }
  ASSERT_TRUE(WaitUntil([&] { return l.ClientCount() == 4; }));
  LoopbackClient newcomer;
  ASSERT_TRUE(newcomer.Connect(l.Port(), 3000, "127.0.0.4"));
  ASSERT_TRUE(newcomer.Send(Get()));
  EXPECT_TRUE(IsOk(newcomer.ReadAnswer()));
  int closed = 0;
  for (auto& c : heads) closed += c.WaitClosed(closed == 0 ? 700 : 200) ? 1 : 0;
  EXPECT_EQ(closed, 1);
  ASSERT_TRUE(idle.Send(Get()));
  EXPECT_TRUE(IsOk(idle.ReadAnswer()));
}

// A full listener, an address beyond its share (1) holding a head begun
// first, then a kept connection idle between requests, then one that only
// waits to close: of that address, the one waiting to close makes room
// first, then the idle one, though the head has waited longest; the head
// is still read and served.
TEST(MTServer, BeyondItsShareAnAddressGivesItsLeastBusyConnectionFirst) {
  StartedListener l;
  l->MaxClients = 3;
  l->ConnectionsPerAddress = 1;
  l->SlowHeadMs = 600000;
  ASSERT_TRUE(l.Start());
  LoopbackClient head, idle, closing;
  ASSERT_TRUE(head.Connect(l.Port(), 3000, "127.0.0.2"));
  ASSERT_TRUE(head.Send("GET / HTTP/1.1\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return l.ClientCount() == 1; }));
  ASSERT_TRUE(idle.Connect(l.Port(), 3000, "127.0.0.2"));
  ASSERT_TRUE(idle.Send(Get()));
  ASSERT_TRUE(IsOk(idle.ReadAnswer()));
  ASSERT_TRUE(IdleListed(l, 1));
  ASSERT_TRUE(closing.Connect(l.Port(), 3000, "127.0.0.2"));
  ASSERT_TRUE(closing.Send(Get("/", "Connection: close\r\n") + "more"));
  ASSERT_TRUE(IsOk(closing.ReadAnswer()));
  ASSERT_TRUE(WaitUntil([&] {
    return ListedWhere(l, [](const TWSocketMTClient& c) { return c.ClosingSinceMs() != 0; }) == 1;
  }));
  LoopbackClient first;
  ASSERT_TRUE(first.Connect(l.Port(), 3000, "127.0.0.3"));
  ASSERT_TRUE(first.Send(Get()));
  EXPECT_TRUE(IsOk(first.ReadAnswer()));
  EXPECT_TRUE(ClosedWhole(closing));
  LoopbackClient second;
  ASSERT_TRUE(second.Connect(l.Port(), 3000, "127.0.0.4"));
  ASSERT_TRUE(second.Send(Get()));
  EXPECT_TRUE(IsOk(second.ReadAnswer()));
  EXPECT_TRUE(idle.WaitClosed(2000));
  ASSERT_TRUE(head.Send("Host: a\r\n\r\n"));
  EXPECT_TRUE(IsOk(head.ReadAnswer()));
}

// A full listener without a share per address: a connection that had its
// last answer and only waits for its client to close (unread bytes after
// a closing request) gives room before a kept one that has waited idle
// longer.
TEST(MTServer, AConnectionWaitingToCloseMakesRoom) {
  StartedListener l;
  l->MaxClients = 2;
  l->SlowHeadMs = 600000;
  ASSERT_TRUE(l.Start());
  LoopbackClient idle, closing;
  ASSERT_TRUE(idle.Connect(l.Port()));
  ASSERT_TRUE(idle.Send(Get()));
  ASSERT_TRUE(IsOk(idle.ReadAnswer()));
  ASSERT_TRUE(IdleListed(l, 1));
  ASSERT_TRUE(closing.Connect(l.Port()));
  ASSERT_TRUE(closing.Send(Get("/", "Connection: close\r\n") + "more"));
  ASSERT_TRUE(IsOk(closing.ReadAnswer()));
  ASSERT_TRUE(WaitUntil([&] {
    return ListedWhere(l, [](const TWSocketMTClient& c) { return c.ClosingSinceMs() != 0; }) == 1;
  }));
  LoopbackClient newcomer;
  ASSERT_TRUE(newcomer.Connect(l.Port()));
  ASSERT_TRUE(newcomer.Send(Get()));
  EXPECT_TRUE(IsOk(newcomer.ReadAnswer()));
  EXPECT_TRUE(ClosedWhole(closing));
  ASSERT_TRUE(idle.Send(Get()));
  EXPECT_TRUE(IsOk(idle.ReadAnswer()));
}

// One address may hold one slow head: connections opened at once whose
// heads then come promptly are all served; of two heads that stay
// unfinished the second to turn slow is closed unread while the address is
// still served, and a slow head that ends gives its share back.
TEST(MTServer, AnAddressHoldsItsShareOfSlowHeadsOnly) {
  StartedListener l;
  l->ConnectionsPerAddress = 1;
  l->SlowHeadMs = 300;
  l->TickIntervalMs = 50;
  ASSERT_TRUE(l.Start());
  std::vector<LoopbackClient> parallel(6);
  for (auto& c : parallel) ASSERT_TRUE(c.Connect(l.Port()));
  for (auto& c : parallel) ASSERT_TRUE(c.Send(Get()));
  for (auto& c : parallel) EXPECT_TRUE(IsOk(c.ReadAnswer()));

  auto oneOfTwoSlowHeadsCloses = [&](LoopbackClient (&heads)[2]) -> LoopbackClient* {
    for (auto& c : heads) {
      if (!c.Connect(l.Port()) || !c.Send("GET / HTTP/1.1\r\n")) return nullptr;
    }
    for (int waited = 0; waited < 3000; waited += 100) {
      for (int i = 0; i < 2; ++i) {
        if (heads[i].WaitClosed(50)) return heads[1 - i].WaitClosed(500) ? nullptr : &heads[1 - i];
      }
    }
    return nullptr;
  };
  LoopbackClient heads[2];
  LoopbackClient* kept = oneOfTwoSlowHeadsCloses(heads);
  ASSERT_NE(kept, nullptr);
  LoopbackClient prompt;
  ASSERT_TRUE(prompt.Connect(l.Port()));
  ASSERT_TRUE(prompt.Send(Get()));
  EXPECT_TRUE(IsOk(prompt.ReadAnswer()));
  ASSERT_TRUE(kept->Send("Host: a\r\n\r\n"));
  EXPECT_TRUE(IsOk(kept->ReadAnswer()));

  // The ended head left its count: again one of two goes, not both.
  LoopbackClient later[2];
  EXPECT_NE(oneOfTwoSlowHeadsCloses(later), nullptr);
}

TEST(MTServer, MaxClientsZeroRefusesNobody) {
  StartedListener l;
  l->MaxClients = 0;
  ASSERT_TRUE(l.Start());
  std::vector<LoopbackClient> clients(60);  // beyond the pool's refusal margin of 40 too
  for (auto& c : clients) {
    ASSERT_TRUE(c.Connect(l.Port()));
    ASSERT_TRUE(c.Send(Get()));
  }
  for (auto& c : clients) EXPECT_TRUE(IsOk(c.ReadAnswer()));
  EXPECT_EQ(l.ClientCount(), 60);
}

TEST(MTServer, StoppingWithManyOpenConnectionsClosesThemAll) {
  test::RaiseDescriptorLimit();
  const int before = OpenDescriptorCount();
  {
    StartedListener l;
    l->ProcessorCount = 4;
    ASSERT_TRUE(l.Start());
    std::vector<LoopbackClient> clients(500);
    for (auto& c : clients) {
      ASSERT_TRUE(c.Connect(l.Port()));
      ASSERT_TRUE(c.Send(Get()));
    }
    for (auto& c : clients) ASSERT_TRUE(IsOk(c.ReadAnswer()));
    ASSERT_EQ(l.ClientCount(), 500);
    auto start = std::chrono::steady_clock::now();
    l.listener.reset();  // Terminate and join
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(5));
    for (auto& c : clients) EXPECT_TRUE(c.WaitClosed(1000));
  }
  EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST(MTServer, PooledObjectIsReusedAndStaleMessagesAreDropped) {
  StartedListener l;
  l->ProcessorCount = 1;
  std::mutex mutex;
  std::vector<std::pair<TTestConnection*, HandleId>> seen;
  bool backendAttached = true;
  std::vector<std::string> addresses;  // as the connect event sees them
  l->OnConnect = [&](TTestConnection& c) {
    std::lock_guard lock(mutex);
    seen.emplace_back(&c, c.GetHandle());
    backendAttached = backendAttached && c.GetBackendClient() != nullptr &&
                      c.GetBackendClient()->AttachedLoop() == c.GetLoop();
    addresses.push_back(c.ClientAddress);
  };
  ASSERT_TRUE(l.Start());
  {
    LoopbackClient first;
    ASSERT_TRUE(first.Connect(l.Port()));
    ASSERT_TRUE(first.Send(Get()));
    ASSERT_TRUE(IsOk(first.ReadAnswer()));
  }
  ASSERT_TRUE(WaitUntil([&] { return l.ClientCount() == 0; }));
  LoopbackClient second;
  ASSERT_TRUE(second.Connect(l.Port()));
  ASSERT_TRUE(second.Send(Get()));
  ASSERT_TRUE(IsOk(second.ReadAnswer()));
  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, seen[1].first);    // the same pooled object
  EXPECT_NE(seen[0].second, seen[1].second);  // under a new id
  EXPECT_TRUE(backendAttached);
  // The address is stored before the connect event, again on the reused object.
  EXPECT_EQ(addresses, (std::vector<std::string>{"127.0.0.1", "127.0.0.1"}));
  // A close request for the earlier connection reaches nobody.
  EXPECT_FALSE(PostMessage(seen[0].second, msgConnClose));
  ASSERT_TRUE(second.Send(Get()));
  EXPECT_TRUE(IsOk(second.ReadAnswer()));
}

// Bad input: the connection ends by the limits or the time-outs, and the
// worker goes on serving.
TEST(MTServer, BadInputEndsTheConnectionAndTheWorkerSurvives) {
  StartedListener l;
  l->ProcessorCount = 1;
  l->TickIntervalMs = 50;
  l->HeaderTimeoutMs = 300;
  l->KeepAliveTimeoutMs = 400;
  l->CloseWaitTimeoutMs = 400;
  ASSERT_TRUE(l.Start());

  struct Case {
    const char* name;
    std::string input;
    const char* statusLine;  // nullptr: no answer, only the close
    bool closeOwnSide;
  };
  const std::vector<Case> cases = {
      {"1 MB without a line end", std::string(1 << 20, 'a'), "HTTP/1.1 414 ", false},
      {"header line over 8 KiB", "GET / HTTP/1.1\r\nX-Long: " + std::string(9000, 'b') + "\r\n\r\n",
       "HTTP/1.1 431 ", false},
      {"too many header lines", [] {
         std::string s = "GET / HTTP/1.1\r\n";
         for (int i = 0; i < 101; ++i) s += "X-N" + std::to_string(i) + ": v\r\n";
         return s + "\r\n";
       }(), "HTTP/1.1 431 ", false},
      {"Content-Length with Transfer-Encoding",
       "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 400 ", false},
      {"two Host lines", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "HTTP/1.1 400 ", false},
      {"broken request line", "GET /\r\n\r\n", "HTTP/1.1 400 ", false},
      {"unknown method", "BREW / HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 501 ", false},
      {"connects and sends nothing", "", nullptr, false},
      {"head that never ends", "GET / HTTP/1.1\r\nHost: a\r\nX-Slow: ", nullptr, false},
      {"keep-alive idle after an answer", Get(), "HTTP/1.1 200 ", false},
      {"closes mid-line", "GET / HT", nullptr, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    LoopbackClient c;
    ASSERT_TRUE(c.Connect(l.Port()));
    if (!test.input.empty()) {
      // The answer to a refused head may come, and the connection close,
      // while the rest of the input is still being written.
      ASSERT_TRUE(c.SendMayBeCut(test.input));
    }
    if (test.closeOwnSide) {
      c.Close();
    } else {
      bool closed = false;
      auto start = std::chrono::steady_clock::now();
      std::string got = c.ReadToEnd(&closed);
      EXPECT_TRUE(closed);
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
      if (test.statusLine != nullptr) {
        EXPECT_EQ(got.rfind(test.statusLine, 0), 0u) << got.substr(0, 60);
      } else {
        EXPECT_EQ(got, "");
      }
    }
    ASSERT_TRUE(WaitUntil([&] { return l.ClientCount() == 0; }));
    LoopbackClient probe;
    ASSERT_TRUE(probe.Connect(l.Port()));
    ASSERT_TRUE(probe.Send(Get("/", "Connection: close\r\n")));
    EXPECT_TRUE(IsOk(probe.ReadAnswer()));
  }
}

// The listener hands the addresses accept gave it to the worker.
TEST(MTServer, ConnectionKnowsBothAddresses) {
  StartedListener l;
  std::mutex mutex;
  std::vector<std::string> seen;
  l->OnConnect = [&](TTestConnection& c) {
    std::lock_guard lock(mutex);
    seen = {c.GetPeerAddr(), c.GetPeerPort(), c.GetXAddr(), c.GetXPort()};
  };
  ASSERT_TRUE(l.Start());
  for (int round = 0; round < 2; ++round) {  // the second on the pooled object
    LoopbackClient c;
    ASSERT_TRUE(c.Connect(l.Port()));
    ASSERT_TRUE(c.Send(Get("/", "Connection: close\r\n")));
    ASSERT_TRUE(IsOk(c.ReadAnswer()));
    sockaddr_in own{};
    socklen_t length = sizeof own;
    ASSERT_EQ(getsockname(c.Fd(), reinterpret_cast<sockaddr*>(&own), &length), 0);
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, (std::vector<std::string>{"127.0.0.1", std::to_string(ntohs(own.sin_port)), "127.0.0.1",
                                              l.Port()}));
  }
}

TEST(MTServer, PortInUseMakesTheStartFail) {
  StartedListener first;
  ASSERT_TRUE(first.Start());
  StartedListener second;
  second->Port = first.Port();
  EXPECT_FALSE(second.Start());
  // The first one is unaffected.
  LoopbackClient c;
  ASSERT_TRUE(c.Connect(first.Port()));
  ASSERT_TRUE(c.Send(Get()));
  EXPECT_TRUE(IsOk(c.ReadAnswer()));
}

}  // namespace
}  // namespace ky
