// A rule's bandwidth budget and its count of open requests per client.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/reverse_proxy/ReverseProxyURLPermissions.h"

namespace ky::test {
namespace {

// Exercises a rule's Limits() object: the running byte total held against the bandwidth limit, and
// the table of open requests per client address. Update() changes the settings in place, and later
// calls go by the new values. EnterClientIP() marks a ticket that must come back to
// LeaveClientIP() with the same address, since the ticket tells whether that request was counted.
// The edge cases are overflow, a full table, a limit switched off midway and several threads at
// once.
TEST(RuleLimitsTest, BandwidthBudgetInKilobytesPerSecond) {
  ReverseProxyURLPermissions rule("Site", "http://a.test/");
  rule.Limits().Update([&](LimitSettings& l) { l.Bandwidth = 10; });
  // A limit of 10 means 10 * 1024 = 10240 bytes, so 10239 stays under it and one more byte reaches
  // it. Reaching the limit already counts as exceeding it.
  EXPECT_FALSE(rule.Limits().AddBandwidthBytes(10239));
  EXPECT_FALSE(rule.Limits().IsBandwidthExceeded());
  EXPECT_TRUE(rule.Limits().AddBandwidthBytes(1));
  EXPECT_TRUE(rule.Limits().IsBandwidthExceeded());
  rule.Limits().SetBandwidthBytes(0);
  EXPECT_FALSE(rule.Limits().IsBandwidthExceeded());
}

TEST(RuleLimitsTest, ZeroOrNegativeBandwidthIsNoLimit) {
  for (int64_t limit : {int64_t{0}, int64_t{-5}}) {
    ReverseProxyURLPermissions rule("Site", "http://a.test/");
    rule.Limits().Update([&](LimitSettings& l) { l.Bandwidth = limit; });
    // A plain comparison would fail here: a total of 0 already meets a limit of 0 or of -5 * 1024
    // = -5120 bytes.
    EXPECT_FALSE(rule.Limits().IsBandwidthExceeded()) << limit;
    EXPECT_FALSE(rule.Limits().AddBandwidthBytes(1 << 30)) << limit;
  }
  ReverseProxyURLPermissions huge("Site", "http://a.test/");
  huge.Limits().Update([&](LimitSettings& l) { l.Bandwidth = INT64_MAX; });
  // Times 1024 this limit would overflow int64_t; it is held at INT64_MAX instead, so a total one
  // below that is still within it.
  EXPECT_FALSE(huge.Limits().AddBandwidthBytes(INT64_MAX - 1));
  EXPECT_TRUE(huge.Limits().AddBandwidthBytes(INT64_MAX));  // saturates, never wraps
}

TEST(RuleLimitsTest, PerClientCountAdmitsUpToTheLimit) {
  ReverseProxyURLPermissions rule("Site", "http://a.test/");
  rule.Limits().Update([&](LimitSettings& l) { l.ConnectionsPerIP = 2; });
  ClientIPTicket t1, t2, t3, t4, other;
  EXPECT_TRUE(rule.Limits().EnterClientIP("10.0.0.1", t1));
  EXPECT_TRUE(rule.Limits().EnterClientIP("10.0.0.1", t2));
  EXPECT_FALSE(rule.Limits().EnterClientIP("10.0.0.1", t3));  // refused, but counted
  EXPECT_TRUE(rule.Limits().EnterClientIP("10.0.0.2", other));
  EXPECT_EQ(rule.Limits().GetClientIPCount("10.0.0.1"), 3u);
  // A refused request must leave too, or its share of the count would keep blocking the address
  // after the others have gone.
  rule.Limits().LeaveClientIP("10.0.0.1", t3);
  rule.Limits().LeaveClientIP("10.0.0.1", t3);  // a second leave of one request does nothing
  EXPECT_EQ(rule.Limits().GetClientIPCount("10.0.0.1"), 2u);
  rule.Limits().LeaveClientIP("10.0.0.1", t1);
  // With t3 and t1 gone only t2 is open, so t4 is the second of two.
  EXPECT_TRUE(rule.Limits().EnterClientIP("10.0.0.1", t4));
  rule.Limits().LeaveClientIP("10.0.0.1", t2);
  rule.Limits().LeaveClientIP("10.0.0.1", t4);
  rule.Limits().LeaveClientIP("10.0.0.2", other);
  EXPECT_EQ(rule.Limits().GetClientIPEntryCount(), 0u);
}

TEST(RuleLimitsTest, ARequestLeavesOnlyWhatItEntered) {
  ReverseProxyURLPermissions rule("Site", "http://a.test/");
  // Entered while there was no limit: not counted, so its leave must not
  // uncount a later request of the same address.
  ClientIPTicket early, later;
  EXPECT_TRUE(rule.Limits().EnterClientIP("10.0.0.1", early));
  rule.Limits().Update([&](LimitSettings& l) { l.ConnectionsPerIP = 1; });
  EXPECT_TRUE(rule.Limits().EnterClientIP("10.0.0.1", later));
  rule.Limits().LeaveClientIP("10.0.0.1", early);
  EXPECT_EQ(rule.Limits().GetClientIPCount("10.0.0.1"), 1u);

  // Setting the limit to 0 clears the table; requests counted before the
  // clear do not uncount requests counted after it.
  rule.Limits().Update([&](LimitSettings& l) { l.ConnectionsPerIP = 0; });
  EXPECT_EQ(rule.Limits().GetClientIPEntryCount(), 0u);
  rule.Limits().Update([&](LimitSettings& l) { l.ConnectionsPerIP = 1; });
  ClientIPTicket fresh;
  EXPECT_TRUE(rule.Limits().EnterClientIP("10.0.0.1", fresh));
  // The ticket was counted before the table was cleared, so this leave must not take away the
  // count that belongs to fresh.
  rule.Limits().LeaveClientIP("10.0.0.1", later);
  EXPECT_EQ(rule.Limits().GetClientIPCount("10.0.0.1"), 1u);
  ClientIPTicket refused;
  EXPECT_FALSE(rule.Limits().EnterClientIP("10.0.0.1", refused));
}

TEST(RuleLimitsTest, TableIsCapped) {
  ReverseProxyURLPermissions rule("Site", "http://a.test/");
  rule.Limits().Update([&](LimitSettings& l) { l.ConnectionsPerIP = 1; });
  std::vector<ClientIPTicket> tickets(ReverseProxyURLPermissions::kMaxClientIPEntries + 10);
  for (size_t i = 0; i < tickets.size(); ++i) {
    EXPECT_TRUE(rule.Limits().EnterClientIP("a" + std::to_string(i), tickets[i]));
  }
  EXPECT_EQ(rule.Limits().GetClientIPEntryCount(), ReverseProxyURLPermissions::kMaxClientIPEntries);
  // Once the table is full, a new address is admitted without being counted, so its leave below
  // has nothing to undo.
  EXPECT_FALSE(tickets.back().Counted);
  for (size_t i = 0; i < tickets.size(); ++i) rule.Limits().LeaveClientIP("a" + std::to_string(i), tickets[i]);
  EXPECT_EQ(rule.Limits().GetClientIPEntryCount(), 0u);
}

TEST(RuleLimitsTest, ConcurrentEnterAndLeaveBalance) {
  ReverseProxyURLPermissions rule("Site", "http://a.test/");
  // The limit must be above 0 for requests to be counted, and is high enough that none is refused.
  rule.Limits().Update([&](LimitSettings& l) { l.ConnectionsPerIP = 1000000; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&rule, t] {
      for (int i = 0; i < 5000; ++i) {
        ClientIPTicket ticket;
        // All four threads share seven addresses, so entries are created and erased while other
        // threads use them.
        const std::string address = "10.0.0." + std::to_string((i + t) % 7);
        rule.Limits().EnterClientIP(address, ticket);
        rule.Limits().AddBandwidthBytes(1);
        rule.Limits().LeaveClientIP(address, ticket);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(rule.Limits().GetClientIPEntryCount(), 0u);
  // 4 threads * 5000 rounds * 1 byte; a lost update would leave the total lower.
  EXPECT_EQ(rule.Limits().GetBandwidthBytes(), 20000);
}

}  // namespace
}  // namespace ky::test
