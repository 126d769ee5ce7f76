/*
 * Exercises DnsResolver against a small UDP name server that runs on its own thread in the same
 * process. The fixture builds a loop, that server filled from Records(), and a resolver pointed at
 * the server's address. A test starts a lookup whose callback writes to local variables, then
 * turns the loop until those variables show an answer. Loop and callbacks stay on the test's
 * thread, so only the server's stop flag is shared between running threads. Numeric addresses and
 * names from /etc/hosts are tested as well.
 */
#include "platform/DnsResolver.h"

#include "LoopTestUtil.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace ky {
namespace {

using test::RunFor;
using test::RunUntil;

constexpr int kA = 1, kPtr = 12, kAaaa = 28;

std::string V4(const char* text) {
  unsigned char b[4];
  inet_pton(AF_INET, text, b);
  return std::string(reinterpret_cast<char*>(b), 4);
}

std::string V6(const char* text) {
  unsigned char b[16];
  inet_pton(AF_INET6, text, b);
  return std::string(reinterpret_cast<char*>(b), 16);
}

// Builds the wire form of a name: a length byte before each label and a zero byte at the end.
// "liar.test" becomes 4 "liar" 4 "test" 0, 11 bytes in all.
std::string EncodedName(const std::string& name) {
  std::string out;
  std::stringstream in(name);
  std::string label;
  while (std::getline(in, label, '.')) {
    out += static_cast<char>(label.size());
    out += label;
  }
  return out + '\0';
}

// A name server on a loopback UDP port, answering from a fixed table: a
// known name without the asked type gets an empty answer, an unknown name
// NXDOMAIN, and "slow.test" nothing at all. Keeps the tests off the network.
class FakeDns {
 public:
  using Table = std::map<std::pair<std::string, int>, std::vector<std::string>>;

  // The port is left zero, so the kernel picks a free one and getsockname tells which. The socket
  // is bound before the thread starts, so a query sent right after construction waits in the
  // socket until Serve reads it.
  explicit FakeDns(Table table) : table_(std::move(table)) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd_, reinterpret_cast<sockaddr*>(&address), length);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    server_ = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    thread_ = std::thread([this] { Serve(); });
  }
  // The thread must have ended before the descriptor is closed, or Serve could poll a closed or
  // reused number. The join waits for at most about one poll time-out.
  ~FakeDns() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  const std::string& Server() const { return server_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 ms limit lets the loop look at stop_ again when no query comes.
      if (poll(&p, 1, 20) != 1) continue;
      unsigned char query[512];
      sockaddr_storage from{};
      socklen_t fromLength = sizeof from;
      ssize_t n = recvfrom(fd_, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      // The shortest query with a question has 17 bytes: a 12-byte header, the root label, and two
      // bytes each for type and class.
      if (n < 17) continue;
      size_t at = 12;
      std::string name;
      // Here `at` stands on a label's length byte. Letters are lowered for the table search only;
      // the reply repeats the question as it was sent, so "BOTH.test" finds "both.test".
      while (at < static_cast<size_t>(n) && query[at] != 0) {
        size_t length = query[at];
        if (!name.empty()) name += '.';
        for (size_t i = 1; i <= length && at + i < static_cast<size_t>(n); ++i)
          name += static_cast<char>(std::tolower(query[at + i]));
        at += length + 1;
      }
      at += 5;  // the root label, type and class
      if (at > static_cast<size_t>(n)) continue;
      // Big-endian type from the question. For "both.test" the labels end at 22, `at` is now 27,
      // and the type is in bytes 23 and 24.
      int type = query[at - 4] << 8 | query[at - 3];
      if (name == "slow.test") continue;
      bool known = false;
      // The name counts as known under whatever type it is listed. "honest.test" asked for AAAA
      // therefore gets success with no answers, not NXDOMAIN.
      for (const auto& [key, value] : table_) known = known || key.first == name;
      auto found = table_.find({name, type});
      std::vector<std::string> answers = found != table_.end() ? found->second : std::vector<std::string>{};
      // Copying the query up to the end of its question keeps the id and question the resolver has
      // to recognise. Whatever followed is cut off, which is why the authority and additional
      // counts are zeroed below.
      std::string reply(reinterpret_cast<char*>(query), at);
      reply[2] = static_cast<char>(0x81);
      reply[3] = static_cast<char>(known ? 0x80 : 0x83);
      reply[6] = 0;
      reply[7] = static_cast<char>(answers.size());
      for (int i = 8; i < 12; ++i) reply[i] = 0;
      for (const auto& data : answers) {
        // A compression pointer to offset 12, the name in the question, so the name isn't written
        // again.
        reply += std::string("\xc0\x0c", 2);
        reply += static_cast<char>(type >> 8);
        reply += static_cast<char>(type & 0xff);
        // Class IN and a TTL of 60 seconds. The explicit length is needed because the literal
        // starts with a zero byte and would otherwise give an empty string.
        reply += std::string("\x00\x01\x00\x00\x00\x3c", 6);
        reply += static_cast<char>(data.size() >> 8);
        reply += static_cast<char>(data.size() & 0xff);
        reply += data;
      }
      sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
    }
  }

  Table table_;
  int fd_ = -1;
  std::string server_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

FakeDns::Table Records() {
  return {
      {{"both.test", kA}, {V4("127.0.0.5")}},
      {{"both.test", kAaaa}, {V6("::5")}},
      {{"honest.test", kA}, {V4("127.0.0.3")}},
      {{"3.0.0.127.in-addr.arpa", kPtr}, {EncodedName("honest.test")}},
      {{"liar.test", kA}, {V4("127.0.0.9")}},
      {{"2.0.0.127.in-addr.arpa", kPtr}, {EncodedName("liar.test")}},
      {{"second.test", kA}, {V4("127.0.0.6")}},
      {{"6.0.0.127.in-addr.arpa", kPtr}, {EncodedName("liar.test"), EncodedName("second.test")}},
  };
}

// The first name /etc/hosts gives 127.0.0.1, or "".
std::string HostsNameOfLoopback() {
  std::ifstream hosts("/etc/hosts");
  std::string line;
  while (std::getline(hosts, line)) {
    // Without a '#', find gives npos and substr keeps the whole line. A line that is all comment
    // becomes empty, and the extraction below fails.
    std::stringstream words(line.substr(0, line.find('#')));
    std::string address, name;
    if (words >> address >> name && address == "127.0.0.1") return name;
  }
  return "";
}

// Members are destroyed in reverse order, so the resolver goes before the server and the loop it
// was built on.
struct DnsTest : ::testing::Test {
  Loop loop;
  FakeDns dns{Records()};
  DnsResolver resolver{loop};
  void SetUp() override { ASSERT_TRUE(resolver.SetServers(dns.Server())); }
};

TEST_F(DnsTest, ForwardLookups) {
  struct Case {
    std::string host;
    TDnsFamily family;
    int error;
    std::vector<std::string> addresses;  // sorted
  } cases[] = {
      {"both.test", dnsAny, 0, {"127.0.0.5", "::5"}},
      {"both.test", dnsIPv4, 0, {"127.0.0.5"}},
      {"BOTH.test", dnsIPv6, 0, {"::5"}},
      {"nothing.invalid", dnsAny, kDnsNotFound, {}},
      {"127.0.0.1", dnsAny, 0, {"127.0.0.1"}},
      {"[0:0::1]", dnsAny, 0, {"::1"}},
      {"::1", dnsIPv4, kDnsNotFound, {}},
      {"", dnsAny, kDnsBadName, {}},
      {"localhost", dnsIPv4, 0, {"127.0.0.1"}},  // from /etc/hosts
  };
  for (const auto& k : cases) {
    // -1 means no answer yet, so an expected error can't be -1.
    int error = -1;
    std::vector<std::string> got;
    resolver.Lookup(k.host, k.family, [&](int e, std::vector<std::string> addresses) {
      error = e;
      got = std::move(addresses);
    });
    ASSERT_TRUE(RunUntil(loop, [&] { return error != -1; })) << k.host;
    std::sort(got.begin(), got.end());
    EXPECT_EQ(error, k.error) << k.host << ": " << DnsErrorText(error);
    if (k.host == "localhost")
      EXPECT_NE(std::find(got.begin(), got.end(), "127.0.0.1"), got.end());
    else
      EXPECT_EQ(got, k.addresses) << k.host;
  }
  EXPECT_EQ(resolver.PendingCount(), 0u);
}

TEST_F(DnsTest, ReverseNamesCountOnlyWhenForwardConfirmed) {
  struct Case {
    std::string address;
    int error;
    std::string name;
  } cases[] = {
      {"127.0.0.3", 0, "honest.test"},
      {"::ffff:127.0.0.3", 0, "honest.test"},    // mapped IPv4 looked up as IPv4
      {"127.0.0.2", kDnsNotConfirmed, ""},        // liar.test resolves elsewhere
      {"127.0.0.6", 0, "second.test"},            // the first name fails, the second holds
      {"127.0.0.4", kDnsNotFound, ""},            // no PTR record
      {"not-an-address", kDnsBadName, ""},
  };
  for (const auto& k : cases) {
    int error = -1;
    // Starts non-empty so that a failing lookup has to hand over an empty name to pass.
    std::string name = "unset";
    resolver.ReverseLookup(k.address, [&](int e, std::string n) {
      error = e;
      name = std::move(n);
    });
    ASSERT_TRUE(RunUntil(loop, [&] { return error != -1; })) << k.address;
    EXPECT_EQ(error, k.error) << k.address << ": " << DnsErrorText(error);
    EXPECT_EQ(name, k.name) << k.address;
  }
}

TEST_F(DnsTest, ReverseOfLoopbackFromTheHostsFile) {
  std::string expected = HostsNameOfLoopback();
  if (expected.empty()) GTEST_SKIP() << "/etc/hosts does not name 127.0.0.1";
  int error = -1;
  std::string name;
  resolver.ReverseLookup("127.0.0.1", [&](int e, std::string n) {
    error = e;
    name = std::move(n);
  });
  ASSERT_TRUE(RunUntil(loop, [&] { return error != -1; }));
  EXPECT_EQ(error, 0) << DnsErrorText(error);
  EXPECT_EQ(name, expected);
}

TEST_F(DnsTest, DeliveryIsFromTheLoopAndCancelledOrOwnerlessResultsAreDropped) {
  // A numeric answer is not given inside the call.
  bool called = false;
  resolver.Lookup("127.0.0.1", dnsAny, [&](int, std::vector<std::string>) { called = true; });
  EXPECT_FALSE(called);
  ASSERT_TRUE(RunUntil(loop, [&] { return called; }));

  // Cancelled, immediately answerable or slow: never called.
  int calls = 0;
  auto count = [&](int, std::vector<std::string>) { ++calls; };
  uint64_t numeric = resolver.Lookup("127.0.0.1", dnsAny, count);
  uint64_t named = resolver.Lookup("both.test", dnsAny, count);
  uint64_t slow = resolver.Lookup("slow.test", dnsAny, count);
  EXPECT_NE(numeric, named);
  EXPECT_TRUE(resolver.Cancel(numeric));
  EXPECT_TRUE(resolver.Cancel(named));
  EXPECT_TRUE(resolver.Cancel(slow));
  EXPECT_FALSE(resolver.Cancel(slow));
  // An owner that detached (a pooled object handed back) gets nothing; one
  // still attached gets its answer.
  Handle gone(loop), kept(loop);
  resolver.Lookup("127.0.0.3", dnsAny, count, gone.GetHandle());
  resolver.ReverseLookup("127.0.0.3", [&](int, std::string) { ++calls; }, gone.GetHandle());
  // The loop hasn't run since the two lookups started, so both are still waiting when their owner
  // detaches.
  gone.ThreadDetach();
  bool keptCalled = false;
  resolver.Lookup("honest.test", dnsAny, [&](int e, std::vector<std::string>) { keptCalled = e == 0; },
                  kept.GetHandle());
  ASSERT_TRUE(RunUntil(loop, [&] { return keptCalled; }));
  // The kept answer proves only that its own lookup ended. The extra 100 ms gives a wrongly
  // delivered result time to show up in `calls`.
  RunFor(loop, 100);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(resolver.PendingCount(), 0u);
}

TEST_F(DnsTest, ALookupStartedFromACallbackAndAResolverDestroyedMidQuery) {
  std::string name;
  resolver.Lookup("honest.test", dnsIPv4, [&](int, std::vector<std::string> addresses) {
    resolver.ReverseLookup(addresses.at(0), [&](int, std::string n) { name = std::move(n); });
  });
  ASSERT_TRUE(RunUntil(loop, [&] { return !name.empty(); }));
  EXPECT_EQ(name, "honest.test");

  bool called = false;
  {
    DnsResolver local(loop);
    ASSERT_TRUE(local.SetServers(dns.Server()));
    local.Lookup("slow.test", dnsAny, [&](int, std::vector<std::string>) { called = true; });
    // Long enough for the query to be under way. "slow.test" is never answered, so the lookup is
    // still open when `local` is destroyed.
    RunFor(loop, 30);
  }
  // Turns the loop after the destruction, when a timer or socket event left behind would reach a
  // dead resolver.
  RunFor(loop, 30);
  EXPECT_FALSE(called);
}

TEST(DnsResolverForLoop, OnePerLoopAndANewOneAfterTheLoopEnded) {
  // The second Loop may get the same stack address as the first, so a resolver remembered by
  // address must not outlive its loop.
  for (int round = 0; round < 2; ++round) {
    Loop loop;
    DnsResolver& resolver = DnsResolver::ForLoop(loop);
    EXPECT_EQ(&resolver, &DnsResolver::ForLoop(loop));
    std::vector<std::string> got;
    resolver.Lookup("::1", dnsAny, [&](int, std::vector<std::string> a) { got = std::move(a); });
    ASSERT_TRUE(RunUntil(loop, [&] { return !got.empty(); }));
    EXPECT_EQ(got, std::vector<std::string>{"::1"});
  }
}

}  // namespace
}  // namespace ky
