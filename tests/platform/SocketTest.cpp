#include "platform/Socket.h"
#include "platform/Thread.h"

#include "LoopTestUtil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/tcp.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ky {
namespace {

using test::ReadToEnd;
using test::RunFor;
using test::RunUntil;
using test::TcpPair;
using test::WriteAll;

// One adopted server-side Socket and the raw client descriptor of its peer,
// with every event the socket raises recorded.
struct Connection {
  Loop& loop;
  int peer = -1;
  Socket socket;
  std::vector<std::string> lines;  // what OnDataAvailable read, one entry per event
  std::vector<int> closes;         // error codes of OnSessionClosed
  int dataSent = 0;

  explicit Connection(Loop& l, int family = AF_INET) : loop(l), socket(l) {
    auto [client, accepted] = TcpPair(family);
    peer = client;
    if (accepted >= 0) socket.Dup(accepted);
    socket.OnSessionClosed = [this](Socket&, int error) { closes.push_back(error); };
    socket.OnDataSent = [this](Socket&, int) { ++dataSent; };
  }
  ~Connection() {
    if (peer >= 0) close(peer);
  }
  void ReadEachEvent() {
    socket.OnDataAvailable = [this](Socket& s, int) { lines.push_back(s.ReceiveStr()); };
  }
  void ClosePeer() {
    close(peer);
    peer = -1;
  }
};

TEST(Socket, LinesSplitAtEveryByteBoundary) {
  const std::string input = "GET / HTTP/1.1\r\nHost: a\n\nx\nlonger line with more bytes\nlast";
  const std::vector<std::string> expected = {"GET / HTTP/1.1\r\n", "Host: a\n", "\n", "x\n",
                                             "longer line with more bytes\n", "last"};
  Loop loop;
  for (size_t piece = 1; piece <= input.size(); ++piece) {
    Connection c(loop);
    c.socket.SetLineMode(true);
    c.ReadEachEvent();
    for (size_t at = 0; at < input.size(); at += piece) {
      WriteAll(c.peer, input.substr(at, piece));
      loop.RunOnce(0);
      loop.RunOnce(0);
    }
    c.ClosePeer();  // the unterminated last line comes with the end of stream
    ASSERT_TRUE(RunUntil(loop, [&] { return !c.closes.empty(); })) << "piece " << piece;
    EXPECT_EQ(c.lines, expected) << "piece " << piece;
    EXPECT_EQ(c.closes, std::vector<int>{0});
  }
}

TEST(Socket, LineModeOffMidBufferHandsOverTheRest) {
  Loop loop;
  Connection c(loop);
  c.socket.SetLineMode(true);
  std::vector<std::string> got;
  c.socket.OnDataAvailable = [&](Socket& s, int) {
    char buffer[4];  // small reads: a line is handed out in parts
    int n = s.Receive(buffer, sizeof buffer);
    if (n > 0) got.emplace_back(buffer, static_cast<size_t>(n));
    if (s.LineMode() && !got.empty() && got.back().back() == '\n') s.SetLineMode(false);
  };
  WriteAll(c.peer, "HEAD line\nbody bytes\nno line mode");
  ASSERT_TRUE(RunUntil(loop, [&] {
    std::string all;
    for (auto& g : got) all += g;
    return all.size() == 33;
  }));
  EXPECT_EQ(got[0], "HEAD");
  EXPECT_EQ(got[2], "e\n");  // the first line ends exactly at its LF
  std::string rest;
  for (size_t i = 3; i < got.size(); ++i) rest += got[i];
  EXPECT_EQ(rest, "body bytes\nno line mode");

  // Switching line mode on with bytes buffered delivers the complete lines.
  Connection d(loop);
  d.socket.OnDataAvailable = [&](Socket& s, int) {
    if (!s.LineMode()) {
      s.SetLineMode(true);  // nothing read: the buffered bytes are looked at again
      return;
    }
    d.lines.push_back(s.ReceiveStr());
  };
  WriteAll(d.peer, "one\ntwo\nthr");
  ASSERT_TRUE(RunUntil(loop, [&] { return d.lines.size() == 2; }));
  EXPECT_EQ(d.lines, (std::vector<std::string>{"one\n", "two\n"}));
}

TEST(Socket, LineLimit) {
  struct Case {
    std::string input;
    bool clear;
    std::vector<std::string> lines;
    std::vector<int> closes;
  } cases[] = {
      {"123456789012345\n", false, {"123456789012345\n"}, {}},  // 16 bytes with its LF: fits
      {"1234567890123456\n", false, {}, {kLineTooLong}},        // 17 bytes in one read
      {std::string(40, 'a'), false, {}, {kLineTooLong}},        // no line end at all
      {std::string(40, 'a') + "\nok\n", true, {"ok\n"}, {}},    // handler drops the line, goes on
      {std::string(40, 'a'), true, {}, {}},                      // dropped while still growing
  };
  Loop loop;
  for (const auto& k : cases) {
    Connection c(loop);
    c.socket.SetLineMode(true);
    c.socket.SetLineLimit(16);
    c.socket.SetBufSize(512);
    c.ReadEachEvent();
    int exceeded = 0;
    c.socket.OnLineLimitExceeded = [&](Socket&, size_t length, bool& clear) {
      EXPECT_GT(length, 16u);
      ++exceeded;
      clear = k.clear;
    };
    WriteAll(c.peer, k.input);
    RunFor(loop, 50);
    EXPECT_EQ(c.lines, k.lines) << k.input;
    EXPECT_EQ(c.closes, k.closes) << k.input;
    EXPECT_EQ(exceeded, k.closes.empty() && !k.clear ? 0 : 1) << k.input;
  }
}

TEST(Socket, PauseHoldsEverythingResumeRaisesItAgain) {
  Loop loop;
  Connection c(loop);
  c.socket.SetLineMode(true);
  int events = 0;
  c.socket.OnDataAvailable = [&](Socket& s, int) {
    ++events;
    c.lines.push_back(s.ReceiveStr());
  };
  c.socket.Pause();
  c.socket.Send("x", 1);  // written at once, but its data-sent is held
  char byte;
  ASSERT_EQ(read(c.peer, &byte, 1), 1);
  WriteAll(c.peer, "a\nb\n");
  c.ClosePeer();
  RunFor(loop, 60);
  EXPECT_EQ(events, 0);
  EXPECT_EQ(c.dataSent, 0);
  EXPECT_TRUE(c.closes.empty());
  c.socket.Resume();
  ASSERT_TRUE(RunUntil(loop, [&] { return !c.closes.empty(); }));
  EXPECT_EQ(c.lines, (std::vector<std::string>{"a\n", "b\n"}));
  EXPECT_EQ(c.dataSent, 1);
  EXPECT_EQ(c.closes, std::vector<int>{0});
}

// A relay holds its source from inside the data handler while the sink
// drains: sending and its events go on; the peer's bytes and its close wait,
// and after the hold every byte comes before the close.
TEST(Socket, ReadHoldKeepsDataAndCloseButNotSending) {
  Loop loop;
  Connection c(loop);
  std::string taken;
  c.socket.OnDataAvailable = [&](Socket& s, int) {
    if (taken.empty()) {
      s.SetReadHold(true);  // no read: the handler holds instead
      return;
    }
    taken += s.ReceiveStr();
  };
  WriteAll(c.peer, "held bytes");
  shutdown(c.peer, SHUT_WR);  // the peer ends its side and still reads
  RunFor(loop, 60);
  c.socket.Send("out", 3);
  ASSERT_TRUE(RunUntil(loop, [&] { return c.dataSent == 1; }));
  EXPECT_TRUE(c.closes.empty());
  EXPECT_TRUE(c.socket.ReadHeld());
  taken = ">";
  c.socket.SetReadHold(false);
  ASSERT_TRUE(RunUntil(loop, [&] { return !c.closes.empty(); }));
  EXPECT_EQ(taken, ">held bytes");
  EXPECT_EQ(c.closes, std::vector<int>{0});
}

TEST(Socket, DataAvailableOncePerReadinessUntilTheOwnerReads) {
  Loop loop;
  Connection c(loop);
  int events = 0;
  c.socket.OnDataAvailable = [&](Socket&, int) { ++events; };  // does not read
  WriteAll(c.peer, "first");
  ASSERT_TRUE(RunUntil(loop, [&] { return events == 1; }));
  WriteAll(c.peer, "second");
  RunFor(loop, 50);
  EXPECT_EQ(events, 1);  // no repeat and no busy loop while nobody reads

  // A read made later (here from a timer) re-arms the event for what is left.
  std::string taken;
  loop.SetTimer(1, [&] {
    char buffer[3];
    int n = c.socket.Receive(buffer, sizeof buffer);
    taken.assign(buffer, static_cast<size_t>(n));
  });
  ASSERT_TRUE(RunUntil(loop, [&] { return events == 2; }));
  EXPECT_EQ(taken, "fir");
  // Nothing more is read from the network while "st" waits.
  EXPECT_EQ(c.socket.ReceiveStr(), "st");
  ASSERT_TRUE(RunUntil(loop, [&] { return events == 3; }));
  EXPECT_EQ(c.socket.ReceiveStr(), "second");

  // A peer that closes while the owner ignores its data: the close still comes.
  WriteAll(c.peer, "ignored");
  c.ClosePeer();
  ASSERT_TRUE(RunUntil(loop, [&] { return !c.closes.empty(); }));
  EXPECT_EQ(c.closes, std::vector<int>{0});
}

TEST(Socket, SessionClosedExactlyOnce) {
  enum How { kPeerClose, kLocalClose, kCloseDelayed, kAbort, kPeerReset, kHandlerThrows };
  struct Case {
    How how;
    int error;
  } cases[] = {
      {kPeerClose, 0},        {kLocalClose, 0},      {kCloseDelayed, 0},
      {kAbort, kErrorLocallyAborted}, {kPeerReset, ECONNRESET}, {kHandlerThrows, kErrorLocallyAborted},
  };
  Loop loop;
  for (const auto& k : cases) {
    Connection c(loop);
    c.ReadEachEvent();
    c.socket.OnSessionClosed = [&](Socket& s, int error) {
      c.closes.push_back(error);
      s.Close();  // closing again from the handler changes nothing
      s.Abort();
    };
    switch (k.how) {
      case kPeerClose:
        c.ClosePeer();
        break;
      case kLocalClose:
        c.socket.Close();
        break;
      case kCloseDelayed:
        c.socket.SendStr("bye");
        c.socket.CloseDelayed();
        break;
      case kAbort:
        c.socket.Abort();
        break;
      case kPeerReset: {
        linger l{1, 0};
        setsockopt(c.peer, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        c.ClosePeer();
        break;
      }
      case kHandlerThrows:
        c.socket.OnDataAvailable = [](Socket&, int) { throw std::runtime_error("handler failed"); };
        WriteAll(c.peer, "boom");
        break;
    }
    EXPECT_TRUE(c.closes.empty()) << k.how;  // never from inside the call
    ASSERT_TRUE(RunUntil(loop, [&] { return !c.closes.empty(); })) << k.how;
    c.socket.Close();
    c.socket.Abort();
    RunFor(loop, 20);
    EXPECT_EQ(c.closes, std::vector<int>{k.error}) << k.how;
    EXPECT_EQ(c.socket.State(), wsClosed);
    EXPECT_EQ(c.socket.Send("x", 1), -1);
    if (k.how == kAbort && c.peer >= 0) {
      char byte;
      EXPECT_EQ(read(c.peer, &byte, 1), -1);
      EXPECT_EQ(errno, ECONNRESET);
    }
    if (k.how == kCloseDelayed) {
      EXPECT_EQ(ReadToEnd(c.peer), "bye");
    }
  }
}

// A peer that answers, then closes with our bytes unread (a reset right
// behind its answer): with SetReadsPastReset the answer is still delivered,
// before the close with the reset's error, also when our next send is what
// meets the reset; without it the reset ends the connection at once.
TEST(Socket, ReadsPastResetDeliversWhatCameBefore) {
  struct Case {
    bool readsPast;
    bool sendAfter;
  } cases[] = {{true, false}, {true, true}, {false, false}};
  Loop loop;
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << "reads past " << k.readsPast << ", send after " << k.sendAfter);
    Connection c(loop);
    c.socket.SetReadsPastReset(k.readsPast);
    c.ReadEachEvent();
    c.socket.SendStr("body the peer never reads");
    ASSERT_TRUE(RunUntil(loop, [&] { return c.dataSent == 1; }));
    WriteAll(c.peer, "answer");
    c.ClosePeer();  // unread bytes: the kernel resets
    if (k.sendAfter) {
      EXPECT_EQ(c.socket.SendStr("more"), -1);
    }
    ASSERT_TRUE(RunUntil(loop, [&] { return !c.closes.empty(); }));
    RunFor(loop, 20);
    std::string got;
    for (const std::string& piece : c.lines) got += piece;
    if (k.readsPast) {
      EXPECT_EQ(got, "answer");
    }
    EXPECT_EQ(c.closes, std::vector<int>{ECONNRESET});
    EXPECT_EQ(c.socket.SendStr("again"), -1);
  }
}

TEST(Socket, DataSentIsDeferredNeverReentrant) {
  Loop loop;
  Connection c(loop);
  bool inSend = false;
  int depth = 0, maxDepth = 0;
  std::vector<size_t> bufferedAtEvent;
  c.socket.OnDataSent = [&](Socket& s, int error) {
    EXPECT_FALSE(inSend);
    EXPECT_EQ(error, 0);
    ++c.dataSent;
    bufferedAtEvent.push_back(s.BufferedByteCount());
    maxDepth = std::max(maxDepth, ++depth);
    if (c.dataSent < 3) s.SendStr("more");  // sending from the event does not recurse
    --depth;
  };
  inSend = true;
  EXPECT_EQ(c.socket.SendStr("hello"), 5);  // written at once
  inSend = false;
  EXPECT_EQ(c.socket.BufferedByteCount(), 0u);
  EXPECT_EQ(c.dataSent, 0);
  ASSERT_TRUE(RunUntil(loop, [&] { return c.dataSent == 3; }));
  EXPECT_EQ(maxDepth, 1);

  inSend = true;
  EXPECT_EQ(c.socket.Send(nullptr, 0), 0);  // an empty send still reports
  inSend = false;
  EXPECT_EQ(c.dataSent, 3);
  ASSERT_TRUE(RunUntil(loop, [&] { return c.dataSent == 4; }));

  // Queued without writing, flushed by the next (empty) send.
  c.socket.PutDataInSendBuffer("queued", 6);
  EXPECT_EQ(c.socket.BufferedByteCount(), 6u);
  c.socket.Send(nullptr, 0);
  ASSERT_TRUE(RunUntil(loop, [&] { return c.dataSent == 5; }));
  for (size_t b : bufferedAtEvent) EXPECT_EQ(b, 0u);
  c.socket.Shutdown(1);
  EXPECT_EQ(ReadToEnd(c.peer), "hellomoremorequeued");
}

// Queued bytes and the pieces leave in order, whatever the kernel takes at
// once; the rest is queued behind and flushed, with one OnDataSent.
TEST(Socket, SendPartsKeepsTheOrderWithQueuedBytes) {
  Loop loop;
  std::string big(6 * 1024 * 1024, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 13 + i / 1000) % 26);
  struct Case {
    std::string queued;
    std::vector<std::string> parts;
  } cases[] = {
      {"", {"one"}},
      {"head|", {"size\r\n", "body", "\r\n"}},
      {"head|", {"", "x", ""}},
      {"", {big.substr(0, 100), big, "tail"}},  // more than the kernel takes
      {std::string(1000, 'q'), {big}},
  };
  for (const auto& k : cases) {
    Connection c(loop);
    if (!k.queued.empty()) c.socket.PutDataInSendBuffer(k.queued.data(), k.queued.size());
    std::vector<std::string_view> views(k.parts.begin(), k.parts.end());
    std::string expected = k.queued;
    size_t total = 0;
    for (const auto& p : k.parts) {
      expected += p;
      total += p.size();
    }
    int result = -2;
    switch (views.size()) {
      case 1: result = c.socket.SendParts({views[0]}); break;
      case 3: result = c.socket.SendParts({views[0], views[1], views[2]}); break;
    }
    EXPECT_EQ(result, static_cast<int>(total));
    std::string received;
    std::thread reader([&] { received = ReadToEnd(c.peer); });
    ASSERT_TRUE(RunUntil(loop, [&] { return c.dataSent == 1; }, 20000));
    c.socket.Shutdown(1);
    bool flushed = RunUntil(loop, [&] { return c.socket.BufferedByteCount() == 0; }, 20000);
    RunFor(loop, 20);
    reader.join();
    ASSERT_TRUE(flushed);
    EXPECT_EQ(c.dataSent, 1);
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
  }
  // Not connected: refused like Send.
  Socket idle(loop);
  EXPECT_EQ(idle.SendParts({"x"}), -1);
}

TEST(Socket, CloseDelayedFlushesALargeBuffer) {
  Loop loop;
  Connection c(loop);
  std::string payload(8 * 1024 * 1024, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  ASSERT_EQ(c.socket.SendStr(payload), static_cast<int>(payload.size()));
  EXPECT_GT(c.socket.BufferedByteCount(), 0u);  // more than the kernel takes at once
  c.socket.CloseDelayed();
  EXPECT_EQ(c.socket.SendStr("late"), -1);
  std::string received;
  std::thread reader([&] { received = ReadToEnd(c.peer); });
  bool closed = RunUntil(loop, [&] { return !c.closes.empty(); }, 20000);
  reader.join();
  ASSERT_TRUE(closed);
  EXPECT_EQ(received.size(), payload.size());
  EXPECT_TRUE(received == payload);
  EXPECT_EQ(c.closes, std::vector<int>{0});
}

// With nothing left queued, CloseDelayed closes at once, so the FIN leaves
// right behind the data; the events still come from the loop, sent first.
TEST(Socket, CloseDelayedWithNothingQueuedClosesAtOnce) {
  Loop loop;
  Connection c(loop);
  std::vector<std::string> order;
  c.socket.OnDataSent = [&](Socket& s, int error) {
    order.push_back("sent " + std::to_string(error));
    s.CloseDelayed();  // the usual reaction changes nothing now
  };
  c.socket.OnSessionClosed = [&](Socket&, int error) { order.push_back("closed " + std::to_string(error)); };
  ASSERT_EQ(c.socket.SendStr("answer"), 6);
  c.socket.CloseDelayed();
  EXPECT_EQ(c.socket.SendStr("late"), -1);
  // The peer sees the whole answer and its end before the loop has run
  // (a read that times out instead of ending means no FIN came).
  timeval limit{2, 0};
  setsockopt(c.peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string received;
  char buffer[64];
  ssize_t n;
  while ((n = read(c.peer, buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<size_t>(n));
  EXPECT_EQ(n, 0) << "no end of stream";
  EXPECT_EQ(received, "answer");
  EXPECT_TRUE(order.empty());
  ASSERT_TRUE(RunUntil(loop, [&] { return order.size() == 2; }));
  RunFor(loop, 20);
  EXPECT_EQ(order, (std::vector<std::string>{"sent 0", "closed 0"}));
  EXPECT_EQ(c.socket.State(), wsClosed);
}

TEST(Socket, ShutdownWaitsForTheQueueThenEndsTheSendingSide) {
  Loop loop;
  Connection c(loop);
  c.ReadEachEvent();
  std::string payload(4 * 1024 * 1024, 'z');
  c.socket.SendStr(payload);
  c.socket.Shutdown(1);
  EXPECT_EQ(c.socket.SendStr("x"), -1);
  std::string received;
  std::thread reader([&] {
    received = ReadToEnd(c.peer);  // ends at our FIN, while the peer may still write
    WriteAll(c.peer, "reply after half-close\n");
    shutdown(c.peer, SHUT_WR);
  });
  bool closed = RunUntil(loop, [&] { return !c.closes.empty(); }, 20000);
  reader.join();
  ASSERT_TRUE(closed);
  EXPECT_EQ(received.size(), payload.size());
  std::string all;
  for (auto& l : c.lines) all += l;
  EXPECT_EQ(all, "reply after half-close\n");
  EXPECT_EQ(c.closes, std::vector<int>{0});
}

// The address texts agree with inet_ntop; the port is plain decimal.
TEST(Socket, FormatsAddressesAsInetNtopDoes) {
  for (const char* text : {"0.0.0.0", "127.0.0.1", "10.0.0.9", "192.168.100.200", "255.255.255.255", "1.22.133.4",
                           "::1", "::", "fe80::1:2", "::ffff:10.1.2.3", "2001:db8:0:0:1:0:0:1"}) {
    for (const char* portText : {"0", "80", "65535"}) {
      sockaddr_storage address;
      socklen_t length;
      ASSERT_TRUE(MakeSocketAddress(text, portText, address, length)) << text;
      char expected[INET6_ADDRSTRLEN] = {};
      const void* raw = address.ss_family == AF_INET
                            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&address)->sin_addr)
                            : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr);
      ASSERT_NE(inet_ntop(address.ss_family, raw, expected, sizeof expected), nullptr);
      std::string host = "left over", port = "left over";
      FormatSocketAddress(address, host, port);
      EXPECT_EQ(host, expected) << text;
      EXPECT_EQ(port, portText) << text;
    }
  }
}

TEST(Socket, ConnectsOverIpv4AndIpv6AndReportsFailures) {
  Loop loop;
  for (int family : {AF_INET, AF_INET6}) {
    int listener = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage address;
    socklen_t length;
    ASSERT_TRUE(MakeSocketAddress(family == AF_INET ? "127.0.0.1" : "::1", "0", address, length));
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0) {
      close(listener);
      if (family == AF_INET6) GTEST_SKIP() << "no IPv6 loopback";
      FAIL();
    }
    listen(listener, 4);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::string host, port;
    FormatSocketAddress(address, host, port);

    Socket client(loop);
    std::vector<int> connected;
    client.OnSessionConnected = [&](Socket&, int error) { connected.push_back(error); };
    client.SetAddr(host);
    client.SetPort(port);
    ASSERT_TRUE(client.Connect());
    EXPECT_TRUE(connected.empty());
    ASSERT_TRUE(RunUntil(loop, [&] { return !connected.empty(); }));
    EXPECT_EQ(connected, std::vector<int>{0});
    EXPECT_EQ(client.State(), wsConnected);
    EXPECT_EQ(client.GetPeerAddr(), host);
    EXPECT_EQ(client.GetPeerPort(), port);
    EXPECT_EQ(client.GetXAddr(), host);

    int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    Socket server(loop);
    server.Dup(accepted);
    EXPECT_EQ(server.GetPeerAddr(), host);
    EXPECT_EQ(server.GetPeerPort(), client.GetXPort());
    EXPECT_EQ(server.GetXPort(), port);
    // The local end asked for while open is still known after the close.
    const std::string clientPort = client.GetXPort();
    client.Close();
    EXPECT_EQ(client.GetXAddr(), host);
    EXPECT_EQ(client.GetXPort(), clientPort);

    // A peer that speaks first: its bytes come with the connect (here, before
    // the loop has seen it) or right after it, and reach the owner either way.
    for (bool atOnce : {true, false}) {
      Socket greeted(loop);
      std::string got;
      bool up = false;
      greeted.OnSessionConnected = [&](Socket&, int) { up = true; };
      greeted.OnDataAvailable = [&](Socket& s, int) { got += s.ReceiveStr(); };
      // The unspecified address reaches the loopback listener: the peer is
      // the address the kernel chose, not the one asked for.
      greeted.SetAddr(family == AF_INET ? "0.0.0.0" : "::");
      greeted.SetPort(port);
      ASSERT_TRUE(greeted.Connect());
      int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      ASSERT_GE(peer, 0);
      if (!atOnce) {
        ASSERT_TRUE(RunUntil(loop, [&] { return up; }));
      }
      ASSERT_EQ(send(peer, "hello\n", 6, MSG_NOSIGNAL), 6);
      ASSERT_TRUE(RunUntil(loop, [&] { return got == "hello\n"; })) << atOnce;
      EXPECT_EQ(greeted.GetPeerAddr(), host);
      EXPECT_EQ(greeted.GetPeerPort(), port);
      close(peer);
    }
    close(listener);  // nothing listens there any more

    Socket refused(loop);
    std::vector<int> events;
    refused.OnSessionConnected = [&](Socket&, int error) { events.push_back(error); };
    refused.OnSessionClosed = [&](Socket&, int error) { events.push_back(-error); };
    refused.SetAddr(host);
    refused.SetPort(port);
    ASSERT_TRUE(refused.Connect());
    ASSERT_TRUE(RunUntil(loop, [&] { return events.size() == 2; }));
    EXPECT_EQ(events, (std::vector<int>{ECONNREFUSED, -ECONNREFUSED}));
  }
  Socket bad(loop);
  bad.SetAddr("localhost");  // names are not looked up here
  bad.SetPort("80");
  EXPECT_FALSE(bad.Connect());
  EXPECT_EQ(bad.LastError(), EINVAL);
}

// The network is read into buffers of the thread's: sockets of one loop
// take turns with them (one also while another's handler runs), an owner
// that leaves part of a line unread keeps just that part, and a socket
// whose owner read everything keeps no receive memory.
TEST(Socket, ReadBuffersOfTheThreadAreLentAndGivenBack) {
  Loop loop;
  std::vector<std::unique_ptr<Connection>> all;
  for (int i = 0; i < 3; ++i) {
    all.push_back(std::make_unique<Connection>(loop));
    all.back()->socket.SetLineMode(true);
    all.back()->ReadEachEvent();
  }
  Connection& nested = *all[1];
  all[0]->socket.OnDataAvailable = [&](Socket& s, int) {
    all[0]->lines.push_back(s.ReceiveStr());
    // Another socket of the thread read from inside this handler.
    if (std::string line = nested.socket.ReceiveStr(); !line.empty()) nested.lines.push_back(line);
  };
  std::vector<std::vector<std::string>> expected(all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    std::string text;
    for (int n = 0; n < 50; ++n) {
      expected[i].push_back("connection " + std::to_string(i) + " line " + std::to_string(n) + "\n");
      text += expected[i].back();
    }
    WriteAll(all[i]->peer, text);
  }
  ASSERT_TRUE(RunUntil(loop, [&] {
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i]->lines.size() < expected[i].size()) return false;
    }
    return true;
  }));
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i]->lines, expected[i]) << "connection " << i;
    EXPECT_EQ(all[i]->socket.ReceiveMemory(), 0u) << "connection " << i;
  }

  Connection& partial = *all[2];
  WriteAll(partial.peer, "part");
  RunFor(loop, 50);
  EXPECT_EQ(partial.socket.RcvdCount(), 4u);
  EXPECT_LT(partial.socket.ReceiveMemory(), 1024u);  // not a read's worth
  WriteAll(partial.peer, "ial line\n");
  ASSERT_TRUE(RunUntil(loop, [&] { return partial.lines.size() == expected[2].size() + 1; }));
  EXPECT_EQ(partial.lines.back(), "partial line\n");
  EXPECT_EQ(partial.socket.ReceiveMemory(), 0u);
}

TEST(Socket, HandlerMayDestroyItsSocket) {
  Loop loop;
  for (bool inClose : {false, true}) {
    auto [peer, accepted] = TcpPair();
    auto* socket = new Socket(loop);
    socket->Dup(accepted);
    bool destroyed = false;
    auto destroy = [&](Socket& s, int) {
      delete &s;
      destroyed = true;
    };
    if (inClose) {
      socket->OnSessionClosed = destroy;
      close(peer);
    } else {
      socket->OnDataAvailable = destroy;
      WriteAll(peer, "x");
    }
    EXPECT_TRUE(RunUntil(loop, [&] { return destroyed; }));
    RunFor(loop, 10);
    if (!inClose) close(peer);
  }
}

// A connection moves from one loop thread to another, as a pooled object
// goes from its listener to a worker; a message posted to its old id must
// not follow it, while its connection carries on.
TEST(Socket, MovesBetweenLoopThreadsAndDropsStaleMessages) {
  struct Worker : LoopThread {
    std::function<void(Message&)> onMessage;
    void HandleThreadMessage(Message& m) override { onMessage(m); }
  };
  constexpr uint32_t kAdopt = kMessageRangeHigh + 120, kGiveBack = kMessageRangeHigh + 105, kStale = kMessageRangeHigh + 300;
  auto [peer, accepted] = TcpPair();
  ASSERT_GE(accepted, 0);

  Worker first, second;
  std::atomic<int> staleSeen{0};
  std::atomic<bool> done{false};
  std::thread::id secondThread;
  std::vector<std::string> lines;  // written on the second thread only
  Socket* socket = nullptr;

  first.onMessage = [&](Message& m) {
    if (m.message == kGiveBack) {
      delete reinterpret_cast<Socket*>(m.first);
      done = true;
      return;
    }
    if (m.message != kAdopt) return;
    socket = new Socket(first.GetLoop());
    socket->OnMessage = [&](Message& msg) {
      if (msg.message == kStale) staleSeen.fetch_add(1);
    };
    socket->SetLineMode(true);
    socket->Dup(static_cast<int>(m.first));
    // Queued for the current id, then the socket leaves this thread before
    // the message is handled.
    ASSERT_TRUE(socket->PostMessage(kStale));
    socket->ThreadDetach();
    second.GetLoop().PostLoopMessage(kAdopt, reinterpret_cast<uintptr_t>(socket));
  };
  second.onMessage = [&](Message& m) {
    if (m.message == kAdopt) {
      auto* s = reinterpret_cast<Socket*>(m.first);
      s->ThreadAttach();
      secondThread = std::this_thread::get_id();
      s->OnDataAvailable = [&](Socket& sock, int) {
        EXPECT_EQ(std::this_thread::get_id(), secondThread);
        lines.push_back(sock.ReceiveStr());
        sock.SendStr("echo " + lines.back());
      };
      s->OnSessionClosed = [&](Socket& sock, int) {
        sock.ThreadDetach();
        first.GetLoop().PostLoopMessage(kGiveBack, reinterpret_cast<uintptr_t>(&sock));
      };
    }
  };
  first.Start();
  second.Start();
  // Data sent while the socket is between threads is not lost.
  WriteAll(peer, "hello\n");
  ASSERT_TRUE(first.PostLoopMessage(kAdopt, static_cast<uintptr_t>(accepted)));
  std::string reply;
  char buffer[64];
  while (reply.size() < 11) {
    ssize_t n = read(peer, buffer, sizeof buffer);
    if (n <= 0) break;
    reply.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(reply, "echo hello\n");
  close(peer);
  uint64_t deadline = MonotonicMs() + 5000;
  while (!done && MonotonicMs() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  first.Terminate();
  second.Terminate();
  first.WaitFor();
  second.WaitFor();
  EXPECT_TRUE(done);
  EXPECT_EQ(staleSeen.load(), 0);
  EXPECT_EQ(lines, std::vector<std::string>{"hello\n"});
}

}  // namespace
}  // namespace ky
