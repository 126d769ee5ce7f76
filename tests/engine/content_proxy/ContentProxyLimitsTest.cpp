// Shared run-time state of a content proxy: the per-address request count,
// the DNS result caches (bounded), the bandwidth budget, compression and
// cache exceptions, and the proxy users as the administration sees them.
#include <string>

#include <gtest/gtest.h>

#include "engine/content_proxy/ContentProxyPermissions.h"
#include "engine/pipeline/CompressionTypes.h"
#include "platform/SysUtils.h"

namespace ky {
namespace {

// The steps build on one another: each ticket ties a leave to its own enter, and the counts
// expected later depend on which tickets are still open.
TEST(ContentProxyLimitsTest, RequestsPerAddress) {
  ContentProxyPermissions instance("T");
  instance.Limits().Update([&](LimitSettings& l) { l.ConnectionsPerIP = 2; });
  ContentProxyPermissions::ClientIPTicket a, b, c;
  EXPECT_TRUE(instance.Limits().EnterClientIP("10.0.0.1", a));
  EXPECT_TRUE(instance.Limits().EnterClientIP("10.0.0.1", b));
  EXPECT_FALSE(instance.Limits().EnterClientIP("10.0.0.1", c));  // counted although refused
  EXPECT_EQ(instance.Limits().GetClientIPCount("10.0.0.1"), 3u);
  // The refused request raised the count to 3 although the limit is 2, so it has to leave with its
  // own ticket as well; otherwise the address would keep a count that no open request accounts
  // for.
  instance.Limits().LeaveClientIP("10.0.0.1", c);
  EXPECT_EQ(instance.Limits().GetClientIPCount("10.0.0.1"), 2u);
  instance.Limits().LeaveClientIP("10.0.0.1", c);  // a second leave of one request changes nothing
  EXPECT_EQ(instance.Limits().GetClientIPCount("10.0.0.1"), 2u);
  instance.Limits().LeaveClientIP("10.0.0.1", a);
  instance.Limits().LeaveClientIP("10.0.0.1", b);
  // The last leave removes the address's entry instead of keeping it with a count of 0, so idle
  // addresses take no room in the table.
  EXPECT_EQ(instance.Limits().GetClientIPEntryCount(), 0u);

  // An address that never entered leaves nothing.
  ContentProxyPermissions::ClientIPTicket never;
  instance.Limits().LeaveClientIP("10.9.9.9", never);
  EXPECT_EQ(instance.Limits().GetClientIPEntryCount(), 0u);

  // Limit 0: nothing is counted, and what was counted is dropped; a request
  // entered before cannot uncount one entered after the limit came back.
  EXPECT_TRUE(instance.Limits().EnterClientIP("10.0.0.2", a));
  // The entry made with ticket a is gone as soon as the update returns; no further enter or leave
  // is needed to drop it.
  instance.Limits().Update([&](LimitSettings& l) { l.ConnectionsPerIP = 0; });
  EXPECT_EQ(instance.Limits().GetClientIPEntryCount(), 0u);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(instance.Limits().EnterClientIP("10.0.0.3", b));
  EXPECT_EQ(instance.Limits().GetClientIPEntryCount(), 0u);
  instance.Limits().Update([&](LimitSettings& l) { l.ConnectionsPerIP = 1; });
  EXPECT_TRUE(instance.Limits().EnterClientIP("10.0.0.2", c));
  // Ticket a dates from before the table was dropped. The address is the same as for ticket c, so
  // only the ticket can tell the two apart, and the count of 1 must survive this leave.
  instance.Limits().LeaveClientIP("10.0.0.2", a);
  EXPECT_EQ(instance.Limits().GetClientIPCount("10.0.0.2"), 1u);
}

TEST(ContentProxyLimitsTest, PerAddressTableIsBounded) {
  ContentProxyPermissions instance("T");
  instance.Limits().Update([&](LimitSettings& l) { l.ConnectionsPerIP = 1; });
  const size_t cap = ContentProxyPermissions::kMaxClientIPEntries;
  ContentProxyPermissions::ClientIPTicket ticket;
  // Each address is new, so a limit of 1 refuses none of them. Nothing leaves, so the table fills
  // up and the last 100 enters find it full; the shared ticket then shows the outcome of the last
  // one.
  for (size_t i = 0; i < cap + 100; ++i) {
    EXPECT_TRUE(instance.Limits().EnterClientIP("a" + IntToStr(static_cast<int64_t>(i)), ticket));
  }
  EXPECT_EQ(instance.Limits().GetClientIPEntryCount(), cap);
  // Beyond the bound a new address is admitted uncounted; its leave is a no-op.
  EXPECT_FALSE(ticket.Counted);
}

TEST(ContentProxyLimitsTest, DnsCaches) {
  ContentProxyPermissions instance("T");
  // An empty result means nothing is stored for the name, which keeps it distinct from a stored
  // "-".
  EXPECT_EQ(instance.FindHostAddress("www.example.com"), "");
  instance.StoreHostAddress("www.example.com", "-");
  EXPECT_EQ(instance.FindHostAddress("www.example.com"), "-");
  // Host names are matched without regard to case, so this store replaces the "-" entry and the
  // cache size stays 1.
  instance.StoreHostAddress("WWW.Example.com", "93.184.216.34");
  EXPECT_EQ(instance.FindHostAddress("www.example.COM"), "93.184.216.34");
  EXPECT_EQ(instance.GetHostAddressCacheSize(), 1u);
  instance.StoreHostName("10.0.0.5", "pc5.office.example");
  EXPECT_EQ(instance.FindHostName("10.0.0.5"), "pc5.office.example");

  // A counted request is put in place before the ticks, so that the last check can show it
  // outlives the emptying of the caches.
  instance.Limits().Update([&](LimitSettings& l) { l.ConnectionsPerIP = 3; });
  ContentProxyPermissions::ClientIPTicket ticket;
  instance.Limits().EnterClientIP("10.0.0.5", ticket);
  // The listener's tick empties both caches every ten minutes, not the request table.
  instance.OnListenerSecond(599000);
  EXPECT_EQ(instance.FindHostName("10.0.0.5"), "pc5.office.example");
  // The argument is in milliseconds: 600000 is 10 * 60 * 1000, while 599000 is one second short
  // and must leave the entries alone.
  instance.OnListenerSecond(600000);
  EXPECT_EQ(instance.FindHostAddress("www.example.com"), "");
  EXPECT_EQ(instance.FindHostName("10.0.0.5"), "");
  EXPECT_EQ(instance.Limits().GetClientIPCount("10.0.0.5"), 1u);
}

TEST(ContentProxyLimitsTest, DnsCachesAreBounded) {
  ContentProxyPermissions instance("T");
  const size_t cap = ContentProxyPermissions::kMaxDnsCacheEntries;
  for (size_t i = 0; i < cap + 50; ++i) {
    const std::string key = "h" + IntToStr(static_cast<int64_t>(i));
    instance.StoreHostAddress(key + ".example", "192.0.2.1");
    instance.StoreHostName(key, "name");
  }
  // The 50 stores beyond the bound still go in, so each must push out something older; which entry
  // goes is not checked here.
  EXPECT_EQ(instance.GetHostAddressCacheSize(), cap);
  EXPECT_EQ(instance.GetHostNameCacheSize(), cap);
  // The newest entry is always kept.
  EXPECT_EQ(instance.FindHostAddress("h" + IntToStr(static_cast<int64_t>(cap + 49)) + ".example"), "192.0.2.1");
}

TEST(ContentProxyLimitsTest, BandwidthBudgetOfTheInstance) {
  ContentProxyPermissions instance("T");
  instance.Limits().Update([&](LimitSettings& l) { l.Bandwidth = 100; });
  // The limit counts in units of 1024 bytes: 100 gives 102400. The first call brings the total to
  // 102399, still within it, and the 2 bytes after that make 102401, which exceeds it.
  EXPECT_FALSE(instance.Limits().AddBandwidthBytes(100 * 1024 - 1));
  EXPECT_FALSE(instance.Limits().IsBandwidthExceeded());
  EXPECT_TRUE(instance.Limits().AddBandwidthBytes(2));
  EXPECT_TRUE(instance.Limits().IsBandwidthExceeded());
  instance.ResetBandwidthCounter();
  EXPECT_FALSE(instance.Limits().IsBandwidthExceeded());
  // No limit: never exceeded.
  instance.Limits().Update([&](LimitSettings& l) { l.Bandwidth = 0; });
  EXPECT_FALSE(instance.Limits().AddBandwidthBytes(INT64_MAX));
  EXPECT_FALSE(instance.Limits().IsBandwidthExceeded());
}

TEST(ContentProxyLimitsTest, CompressionLevels) {
  ContentProxyPermissions instance("T");
  // LevelOf answers "0" for a type that has a line while MaxSize is 0, so a size is set before any
  // level is checked.
  instance.Compression().Update([&](CompressionSettings& c) { c.MaxSize = 1 << 20; });
  for (const char* line : kStandardCompressionTypeLines) instance.Compression().Update([&](CompressionSettings& c) { c.Types.emplace_back(line); });
  struct Case {
    const char* type;
    const char* level;
  };
  const Case cases[] = {{"text/html", "8"}, {"TEXT/HTML", "8"}, {"application/msword", "6"}, {"image/png", "0"}};
  for (const Case& c : cases) EXPECT_EQ(instance.Compression().Get()->LevelOf(c.type), c.level) << c.type;

  // Three types, two levels: two lines; the earlier line wins for a type in both.
  TStringList types({"text/css", "text/css text/xml", "image/gif"});
  TStringList levels({"3", "7"});
  // JoinTypes pairs types and levels by position and replaces the earlier list. The third type,
  // image/gif, has no level beside it and is dropped. One line may name several types separated by
  // blanks.
  instance.Compression().Update([&](CompressionSettings& c) { c.JoinTypes(types.Items(), levels.Items()); });
  EXPECT_EQ(static_cast<int>(instance.Compression().Get()->Types.size()), 2);
  EXPECT_EQ(instance.Compression().Get()->LevelOf("text/css"), "3");
  EXPECT_EQ(instance.Compression().Get()->LevelOf("text/xml"), "7");
  EXPECT_EQ(instance.Compression().Get()->LevelOf("image/gif"), "0");
  // The "kept" element shows that SplitTypes appends to the vectors it is given and does not clear
  // them.
  std::vector<std::string> gotTypes{"kept"}, gotLevels;
  instance.Compression().Get()->SplitTypes(gotTypes, gotLevels);
  EXPECT_EQ(gotTypes, (std::vector<std::string>{"kept", "text/css", "text/css text/xml"}));

  instance.Compression().Update([&](CompressionSettings& c) { c.MaxSize = 0; });
  EXPECT_EQ(instance.Compression().Get()->LevelOf("text/css"), "0");
  instance.Compression().Update([&](CompressionSettings& c) { c.MaxSize = 1 << 20; });
  // MaxSize is restored first, so the "0" that follows comes from the empty type list and not from
  // the size.
  instance.Compression().Update([](CompressionSettings& c) { c.JoinTypes({}, {}); });
  EXPECT_EQ(instance.Compression().Get()->LevelOf("text/css"), "0");
}

TEST(ContentProxyLimitsTest, CacheExceptions) {
  ContentProxyPermissions instance("T");
  // The list is kept in lower case with a blank after each word, and each call replaces the former
  // list.
  instance.SetCacheExceptions("PHP ASP");
  EXPECT_EQ(instance.GetCacheExceptions(), "php asp ");
  EXPECT_TRUE(instance.IsCacheException("Php"));
  EXPECT_FALSE(instance.IsCacheException("html"));
  // Reading stops at the first empty word: a leading blank yields an empty list, and the double
  // blank in "cgi  php" leaves only "cgi ".
  instance.SetCacheExceptions(" php");
  EXPECT_EQ(instance.GetCacheExceptions(), "");
  instance.SetCacheExceptions("cgi  php");
  EXPECT_EQ(instance.GetCacheExceptions(), "cgi ");
}

TEST(ContentProxyLimitsTest, ProxyUsers) {
  ContentProxyPermissions instance("T");
  ASSERT_TRUE(instance.Users().Add("alice", "pw"));
  // User names match in any case, passwords only exactly.
  EXPECT_TRUE(instance.Users().Check("ALICE", "pw"));
  EXPECT_FALSE(instance.Users().Check("alice", "PW"));
  EXPECT_FALSE(instance.Users().Check("", ""));
  // Refused names: existing in any case, empty, holding "*".
  EXPECT_FALSE(instance.Users().Add("Alice", "x"));
  EXPECT_FALSE(instance.Users().Add("", "x"));
  EXPECT_FALSE(instance.Users().Add("eve*il", "x"));
  EXPECT_TRUE(instance.Users().Exists("ALICE"));
  EXPECT_FALSE(instance.Users().Remove("nobody"));
  EXPECT_FALSE(instance.Users().SetPassword("nobody", "x"));
  // Setting a password also takes over the spelling of the name given here, which is why the list
  // then shows ALICE and not alice.
  EXPECT_TRUE(instance.Users().SetPassword("ALICE", "new"));
  EXPECT_EQ(instance.Users().Names(), "ALICE");
  EXPECT_EQ(instance.Users().Password("alice"), "new");
  // An unknown user yields an empty string, so Exists is the call that tells whether a name is
  // there.
  EXPECT_EQ(instance.Users().Password("bob"), "");

  // Export and import: lines "name password", CR LF.
  ASSERT_TRUE(instance.Users().Add("bob", "x y"));
  // Only the first blank separates name from password, so "bob x y" stands for the password "x y".
  const std::string exported = instance.Users().Export();
  EXPECT_EQ(exported, "ALICE new\r\nbob x y\r\n");
  std::string message;
  // Import replaces the whole list: ALICE and bob are gone afterwards. LF, CR LF and a lone CR
  // each end a line, empty lines are skipped, and unlike Add it accepts a name twice.
  ASSERT_TRUE(instance.Users().Import("carol\nalice one\r\n\r\nalice two\r", message));
  EXPECT_EQ(instance.Users().Names(), "carol,alice,alice");
  EXPECT_TRUE(instance.Users().Check("carol", "carol"));  // no blank: the name is the password
  EXPECT_TRUE(instance.Users().Check("alice", "one"));   // the first alice decides
  // Remove takes out only the first match, so the second alice, with password "two", now decides.
  EXPECT_TRUE(instance.Users().Remove("alice"));
  EXPECT_TRUE(instance.Users().Check("alice", "two"));

  // A bad name refuses the whole text and changes nothing.
  EXPECT_FALSE(instance.Users().Import("dave pw\r\na.b pw\r\n", message));
  EXPECT_EQ(message, "Username cannot include \"-*/. (space)\". Error in line: 2");
  EXPECT_EQ(instance.Users().Names(), "carol,alice");
  ASSERT_TRUE(instance.Users().Import(exported, message));
  EXPECT_EQ(instance.Users().Export(), exported);

  // The stored form holds no password in plain and reads back whole.
  ASSERT_TRUE(instance.Users().Add("star", "a*b@c"));
  const std::string stored = instance.Users().Stored();
  EXPECT_EQ(stored.find("a*b@c"), std::string::npos);
  ContentProxyPermissions other("U");
  // Loading into an instance of another name shows that the stored text does not depend on the
  // instance that wrote it.
  other.Users().SetStored(stored);
  EXPECT_TRUE(other.Users().Check("star", "a*b@c"));
  EXPECT_EQ(other.Users().Export(), instance.Users().Export());
}

}  // namespace
}  // namespace ky
