// The memory tier and the cache's rules common to both tiers: lookups and
// their states, fills, refills and replacement, freshness, limits,
// removal and the display list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CacheTestSupport.h"
#include "engine/cache/ProxyCache.h"

namespace ky {
namespace {

using test::BodyOf;
using test::ReadAll;
using test::StoreBody;

constexpr uint64_t kMebibyte = 1048576;

// A store request of an entity whose strong tag is `tag`.
CacheStoreRequest Tagged(const char* tag, TDateTime expiry, uint64_t size, bool whole = true, uint64_t first = 0,
                         uint64_t last = 0) {
  CacheStoreRequest request{expiry, 45000.5, size, whole, first, last};
  request.validators.strongETag = tag;
  return request;
}

CacheResponseInfo TaggedInfo(const char* tag) { return {std::string("ETag: ") + tag + "\r\n", "/", "200"}; }

// The memory limits most cases run with.
void SetTestLimits(ProxyCache& cache) {
  cache.SetSizeLimits(64 * kMebibyte, 0);
  cache.SetMaxObjectSizes(32 * kMebibyte, 0);
}

class ProxyCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { SetTestLimits(cache_); }
  ProxyCache cache_;
};

TEST_F(ProxyCacheTest, MissThenFillThenHitServesTheStoredBytes) {
  CacheLookupResult miss = cache_.Lookup("<RProxy:s>h:80/a", "folder", false);
  EXPECT_EQ(miss.ram.state, kCacheNotHeld);
  EXPECT_EQ(miss.disk.state, kCacheNotHeld);
  const std::string body = BodyOf("a", 100000);
  ASSERT_TRUE(StoreBody(cache_, CacheTier::RAM, "<RProxy:s>h:80/a", body, true, 7000, Now() + 1));

  CacheLookupResult hit = cache_.Lookup("<RProxy:s>h:80/a", "folder", false);
  ASSERT_EQ(hit.ram.state, kCacheFresh);
  EXPECT_FALSE(hit.diskAsked);
  EXPECT_EQ(hit.ram.size, body.size());
  EXPECT_EQ(ReadAll(hit.ram.reader), body);
  EXPECT_EQ(hit.ram.reader.GetResponseInfo().status, "200");
  EXPECT_EQ(hit.ram.reader.HeldFrom(99990), 10u);
  EXPECT_FLOAT_EQ(cache_.GetHitRate(), 50);
  // Another miss leaves the rate until the next hit.
  cache_.Lookup("<RProxy:s>h:80/other", "folder", false);
  EXPECT_FLOAT_EQ(cache_.GetHitRate(), 50);
  EXPECT_EQ(cache_.GetRAMUsed(), body.size() + ProxyCache::MemoryEntryBytes("<RProxy:s>h:80/a"));
}

TEST_F(ProxyCacheTest, FillsThatMustNotStay) {
  // Shorter than announced: dropped at the commit.
  CacheStoreResult shortFill = cache_.BeginStore(CacheTier::RAM, "short", CacheReader(), {0, 45000.5, 1000});
  ASSERT_EQ(shortFill.state, kCacheFill);
  EXPECT_TRUE(shortFill.fill.Write(std::string(999, 'x')));
  EXPECT_FALSE(shortFill.fill.Commit());
  // Longer than announced: dropped at the write.
  CacheStoreResult longFill = cache_.BeginStore(CacheTier::RAM, "long", CacheReader(), {0, 45000.5, 10});
  EXPECT_FALSE(longFill.fill.Write(std::string(11, 'x')));
  EXPECT_FALSE(longFill.fill.Commit());
  // Unknown length past the largest object: dropped as it grows.
  cache_.SetMaxObjectSizes(1000, 0);
  CacheStoreResult growing = cache_.BeginStore(CacheTier::RAM, "growing", CacheReader(), {0, 45000.5, 0});
  EXPECT_TRUE(growing.fill.Write(std::string(600, 'x')));
  EXPECT_FALSE(growing.fill.Write(std::string(600, 'x')));
  // Given up by the relay, and one that goes out of scope unfinished.
  {
    CacheStoreResult abandoned = cache_.BeginStore(CacheTier::RAM, "abandoned", CacheReader(), {0, 45000.5, 5});
    ASSERT_EQ(abandoned.state, kCacheFill);
    abandoned.fill.Write("12345");
  }
  for (const char* key : {"short", "long", "growing", "abandoned"}) {
    EXPECT_EQ(cache_.Lookup(key, "", true).ram.state, kCacheNotHeld) << key;
  }
  EXPECT_EQ(cache_.GetRAMUsed(), 0u);
  // Larger than the largest object, or than the free room: never begun.
  EXPECT_EQ(cache_.BeginStore(CacheTier::RAM, "big", CacheReader(), {0, 45000.5, 1001}).state, kCacheNotStored);
  // No disk tier configured.
  EXPECT_EQ(cache_.BeginStore(CacheTier::Disk, "d", CacheReader(), {0, 45000.5, 10}).state, kCacheNotStored);
}

TEST_F(ProxyCacheTest, KeysDifferingInCaseAreTwoResources) {
  // Servers read paths with their letter case: every operation takes the
  // key exactly, and one spelling never holds another's place.
  ASSERT_TRUE(StoreBody(cache_, CacheTier::RAM, "<RProxy:site>host:80/pub/Doc", "upper"));
  EXPECT_EQ(cache_.Lookup("<RProxy:site>host:80/pub/doc", "", false).ram.state, kCacheNotHeld);
  ASSERT_TRUE(StoreBody(cache_, CacheTier::RAM, "<RProxy:site>host:80/pub/doc", "lower"));
  EXPECT_EQ(cache_.Lookup("<RProxy:site>host:80/pub/Doc", "", false).ram.state, kCacheFresh);
  EXPECT_EQ(cache_.Lookup("<RProxy:site>host:80/pub/doc", "", false).ram.state, kCacheFresh);
  EXPECT_EQ(cache_.Lookup("<RProxy:site>host:80/pub/do", "", false).ram.state, kCacheNotHeld);
  cache_.Remove("<RProxy:site>host:80/pub/DOC");
  EXPECT_EQ(cache_.Lookup("<RProxy:site>host:80/pub/Doc", "", false).ram.state, kCacheFresh);
  cache_.Remove("<RProxy:site>host:80/pub/doc");
  EXPECT_EQ(cache_.Lookup("<RProxy:site>host:80/pub/doc", "", false).ram.state, kCacheNotHeld);
  EXPECT_EQ(cache_.Lookup("<RProxy:site>host:80/pub/Doc", "", false).ram.state, kCacheFresh);
}

TEST_F(ProxyCacheTest, HeldBytesInPlaceAndThePreparedHeadOfAnObject) {
  // One chunk of the announced size, and 64 KiB chunks of an unknown one:
  // a view ends where its chunk or the held run ends.
  const std::string body = BodyOf("in place", 150000);
  ASSERT_TRUE(StoreBody(cache_, CacheTier::RAM, "sized", body));
  ASSERT_TRUE(StoreBody(cache_, CacheTier::RAM, "unsized", body, false));
  CacheReader sized = cache_.Lookup("sized", "", false).ram.reader;
  CacheReader unsized = cache_.Lookup("unsized", "", false).ram.reader;
  EXPECT_EQ(sized.HeldBytes(0, 1 << 20), body);
  EXPECT_EQ(sized.HeldBytes(149990, 100), body.substr(149990));
  EXPECT_TRUE(sized.HeldBytes(150000, 100).empty());
  EXPECT_EQ(unsized.HeldBytes(0, 1 << 20), body.substr(0, 65536));
  EXPECT_EQ(unsized.HeldBytes(65530, 100), body.substr(65530, 6));
  EXPECT_EQ(unsized.HeldBytes(131072, 1 << 20), body.substr(131072));

  // A prepared head stays while the size and texts it was built from
  // hold; one built from older ones is not kept.
  CacheObject object(CacheTier::RAM, "k", "", 0, 10);
  auto prepare = [&](uint64_t generation) {
    object.SetPreparedHead(generation, std::make_shared<const std::string>("lines"));
    return object.GetAnswerFacts().prepared != nullptr;
  };
  const uint64_t first = object.GetAnswerFacts().generation;
  EXPECT_EQ(object.GetAnswerFacts().prepared, nullptr);
  EXPECT_TRUE(prepare(first));
  object.SetSize(10);
  object.SetModifiedTime(45000.5);
  EXPECT_NE(object.GetAnswerFacts().prepared, nullptr);
  object.SetSize(20);
  EXPECT_EQ(object.GetAnswerFacts().prepared, nullptr);
  EXPECT_FALSE(prepare(first));
  EXPECT_TRUE(prepare(object.GetAnswerFacts().generation));
  object.SetResponseInfo({"Content-Type: text/plain\r\n", "/", "200"});
  EXPECT_EQ(object.GetAnswerFacts().prepared, nullptr);
  EXPECT_EQ(object.GetAnswerFacts().info->header, "Content-Type: text/plain\r\n");
  EXPECT_TRUE(prepare(object.GetAnswerFacts().generation));
  object.SetFields(CacheObject::Fields{});
  EXPECT_EQ(object.GetAnswerFacts().prepared, nullptr);
}

TEST_F(ProxyCacheTest, PartialObjectIsCompletedByARangeFill) {
  // The back end's 206 for the first 500 bytes of 1000.
  CacheStoreResult begun =
      cache_.BeginStore(CacheTier::RAM, "k", CacheReader(), Tagged("\"1\"", Now() + 1, 1000, false, 0, 499));
  ASSERT_EQ(begun.state, kCacheFill);
  begun.fill.SetResponseInfo(TaggedInfo("\"1\""));
  const std::string body = BodyOf("k", 1000);
  ASSERT_TRUE(begun.fill.Write(body.substr(0, 500)));
  ASSERT_TRUE(begun.fill.Commit());

  CacheLookupResult partial = cache_.Lookup("k", "", false);
  EXPECT_EQ(partial.ram.state, kCacheVerify);  // a GET needs the whole body
  EXPECT_EQ(partial.ram.reader.HeldFrom(0), 500u);
  EXPECT_EQ(cache_.Lookup("k", "", true).ram.state, kCacheFresh);  // a HEAD does not

  // The same entity: the rest goes into the held object.
  CacheStoreResult refill = cache_.BeginStore(CacheTier::RAM, "k", std::move(partial.ram.reader),
                                              Tagged("\"1\"", Now() + 1, 1000, false, 500, 999));
  ASSERT_EQ(refill.state, kCacheFill);
  ASSERT_TRUE(refill.fill.Write(body.substr(500)));
  ASSERT_TRUE(refill.fill.Commit());
  CacheLookupResult whole = cache_.Lookup("k", "", false);
  ASSERT_EQ(whole.ram.state, kCacheFresh);
  EXPECT_TRUE(whole.ram.reader.IsComplete());
  EXPECT_EQ(ReadAll(whole.ram.reader), body);

  // An answer that breaks off keeps what it wrote when the length is known;
  // a refill that wrote nothing leaves the held part; without a length
  // nothing is kept.
  CacheStoreResult cut = cache_.BeginStore(CacheTier::RAM, "cut", CacheReader(), Tagged("\"c\"", Now() + 1, 1000));
  cut.fill.SetResponseInfo(TaggedInfo("\"c\""));
  ASSERT_TRUE(cut.fill.Write(body.substr(0, 300)));
  ASSERT_TRUE(cut.fill.CommitPart());
  CacheLookupResult part = cache_.Lookup("cut", "", false);
  EXPECT_EQ(part.ram.state, kCacheVerify);
  EXPECT_EQ(part.ram.reader.HeldFrom(0), 300u);
  CacheStoreResult idle = cache_.BeginStore(CacheTier::RAM, "cut", std::move(part.ram.reader),
                                            Tagged("\"c\"", Now() + 1, 1000, false, 300, 999));
  ASSERT_EQ(idle.state, kCacheFill);
  EXPECT_TRUE(idle.fill.CommitPart());
  EXPECT_EQ(cache_.Lookup("cut", "", false).ram.reader.HeldFrom(0), 300u);
  CacheStoreResult unsized = cache_.BeginStore(CacheTier::RAM, "unsized", CacheReader(), {Now() + 1, 45000.5, 0});
  ASSERT_TRUE(unsized.fill.Write("abc"));
  EXPECT_FALSE(unsized.fill.CommitPart());
  EXPECT_EQ(cache_.Lookup("unsized", "", false).ram.state, kCacheNotHeld);
  cache_.Remove("cut");

  // Asked again, the same entity: the held copy answers (state 3).
  CacheStoreResult confirmed =
      cache_.BeginStore(CacheTier::RAM, "k", std::move(whole.ram.reader), Tagged("\"1\"", 0, 1000));
  EXPECT_EQ(confirmed.state, kCacheServeHeld);
  EXPECT_TRUE(confirmed.reader);
  confirmed.reader.Release();
  // Another entity, or an answer that shows none, replaces the object,
  // whatever its modification time.
  for (const char* tag : {"\"2\"", ""}) {
    CacheLookupResult again = cache_.Lookup("k", "", false);
    CacheStoreResult replaced = cache_.BeginStore(CacheTier::RAM, "k", std::move(again.ram.reader), Tagged(tag, 0, 4));
    ASSERT_EQ(replaced.state, kCacheFill) << tag;
    replaced.fill.SetResponseInfo(TaggedInfo(tag));
    replaced.fill.Write(tag[0] == 0 ? "none" : "new!");
    ASSERT_TRUE(replaced.fill.Commit());
    EXPECT_EQ(ReadAll(cache_.Lookup("k", "", false).ram.reader), tag[0] == 0 ? "none" : "new!");
    EXPECT_EQ(cache_.GetRAMUsed(), 4u + ProxyCache::MemoryEntryBytes("k"));
  }
}

// The run that holds a byte, as the ranges change: growing from byte 0,
// a gap closed, and ranges replaced by smaller ones (a reload).
TEST(CacheObjectRuns, RunEndFollowsEveryChangeOfTheHeldRanges) {
  CacheObject object(CacheTier::RAM, "runs", "", 0, 1000);
  const auto runEnd = [&](uint64_t start) { return object.RunEnd(start).value_or(UINT64_MAX); };
  EXPECT_EQ(runEnd(0), UINT64_MAX);
  object.AddRange(200, 299);
  object.AddRange(0, 99);
  const std::vector<std::pair<uint64_t, uint64_t>> split = {{0, 99}, {99, 99}, {100, UINT64_MAX}, {250, 299}, {300, UINT64_MAX}};
  for (const auto& [start, end] : split) EXPECT_EQ(runEnd(start), end) << start;
  object.AddRange(100, 199);  // touching runs join
  for (uint64_t start : {0, 150, 299}) EXPECT_EQ(runEnd(start), 299u) << start;
  EXPECT_EQ(runEnd(300), UINT64_MAX);

  CacheObject::Fields reloaded = object.GetFields();
  reloaded.ranges = {{10, 20}};
  object.SetFields(reloaded);
  for (const auto& [start, end] : std::vector<std::pair<uint64_t, uint64_t>>{{0, UINT64_MAX}, {15, 20}, {150, UINT64_MAX}})
    EXPECT_EQ(runEnd(start), end) << start;
  reloaded.ranges = {{0, 999}};
  object.SetFields(reloaded);
  EXPECT_TRUE(object.IsComplete());
  EXPECT_EQ(runEnd(999), 999u);
  EXPECT_EQ(runEnd(1000), UINT64_MAX);
}

// The clock outlives the cache: the cache's writer thread reads it until
// the cache is gone.
class ProxyCacheClockTest : public ::testing::Test {
 protected:
  void SetUp() override { SetTestLimits(cache_); }
  ManualClock clock_{DateTimeToUnixMs(45000.5), 1000};
  ScopedClockOverride useClock_{clock_};
  ProxyCache cache_;
};

TEST_F(ProxyCacheClockTest, FreshnessByExpiryWriteTimeAndOverride) {
  ManualClock& clock = clock_;
  const double second = 1.0 / 86400;
  {
    CacheStoreResult begun = cache_.BeginStore(CacheTier::RAM, "none", CacheReader(), Tagged("\"n\"", 0, 1));
    begun.fill.SetResponseInfo(TaggedInfo("\"n\""));
    ASSERT_TRUE(begun.fill.Write("x"));
    ASSERT_TRUE(begun.fill.Commit());
  }
  ASSERT_TRUE(StoreBody(cache_, CacheTier::RAM, "expires", "x", true, 16384, UtcToLocal(45000.5) + 10 * second));
  ASSERT_TRUE(StoreBody(cache_, CacheTier::RAM, "page.html", "x"));
  ASSERT_TRUE(StoreBody(cache_, CacheTier::RAM, "file.zip", "x"));
  auto state = [&](const char* key, const char* extension) { return cache_.Lookup(key, extension, false).ram.state; };

  clock.Advance(1000);
  EXPECT_EQ(state("none", ""), kCacheFresh);
  clock.Advance(1000);
  EXPECT_EQ(state("none", ""), kCacheVerify);
  // A stale copy stays stale, whoever asks, until the server confirms it.
  EXPECT_EQ(state("none", ""), kCacheVerify);
  CacheLookupResult stale = cache_.Lookup("none", "", false);
  CacheStoreResult confirmed =
      cache_.BeginStore(CacheTier::RAM, "none", std::move(stale.ram.reader), Tagged("\"n\"", 0, 1));
  EXPECT_EQ(confirmed.state, kCacheServeHeld);
  EXPECT_EQ(state("none", ""), kCacheFresh);
  EXPECT_EQ(state("expires", ""), kCacheFresh);
  clock.Advance(9000);
  EXPECT_EQ(state("expires", ""), kCacheVerify);
  EXPECT_EQ(state("expires", ""), kCacheVerify);  // an expiry in the past stays stale

  cache_.SetOverrideServerFrequency(true);
  cache_.SetFrequencyTypes({"folder htm html css js*60", "gif txt*3600"});
  EXPECT_EQ(state("page.html", "HTML"), kCacheFresh);
  EXPECT_EQ(state("file.zip", "zip"), kCacheVerify);  // level 0: never fresh
  // A copy that must always be confirmed is never fresh, override or not;
  // nor is one the origin made long before, without expiry.
  for (const char* lines : {"Cache-Control: no-cache\r\n", "Pragma: no-cache\r\n"}) {
    const std::string key = std::string("/") + lines[0];
    CacheStoreResult begun = cache_.BeginStore(CacheTier::RAM, key, CacheReader(), {Now() + 1, 45000.5, 1});
    ASSERT_EQ(begun.state, kCacheFill);
    begun.fill.SetResponseInfo({lines, "/", "200"});
    ASSERT_TRUE(begun.fill.Write("x"));
    ASSERT_TRUE(begun.fill.Commit());
    EXPECT_EQ(cache_.Lookup(key, "html", false).ram.state, kCacheVerify) << lines;
  }
  cache_.SetOverrideServerFrequency(false);
  CacheStoreRequest old{0, 45000.5, 1};
  old.written = Now() - 5 * second;
  CacheStoreResult begun = cache_.BeginStore(CacheTier::RAM, "old", CacheReader(), old);
  ASSERT_TRUE(begun.fill.Write("x"));
  ASSERT_TRUE(begun.fill.Commit());
  EXPECT_EQ(state("old", ""), kCacheVerify);
  EXPECT_EQ(cache_.Lookup("page.html", "", false).ram.facts.writtenUnixMs, clock.UnixTimeMs() - 11000);
  cache_.SetOverrideServerFrequency(true);
  // A change of the table is seen by the next lookup, however busy the
  // remembered levels of other extensions keep the memo.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(cache_.GetFrequencyLevel("HTML"), "60");
    EXPECT_EQ(cache_.GetFrequencyLevel("ext" + std::to_string(i)), "0");
    clock.Advance(1500);
  }
  cache_.SetFrequencyTypes({"folder htm html css js*5", "gif txt*3600"});
  EXPECT_EQ(cache_.GetFrequencyLevel("HTML"), "5");
  EXPECT_EQ(state("page.html", "HTML"), kCacheVerify);  // written 15.5 s ago
}

TEST_F(ProxyCacheTest, ClearingWhileAReaderHoldsTheObjectLeavesTheReaderWhole) {
  cache_.SetSizeLimits(256 * kMebibyte, 0);
  cache_.SetMaxObjectSizes(128 * kMebibyte, 0);
  const std::string body = BodyOf("big", 100 * kMebibyte);
  ASSERT_TRUE(StoreBody(cache_, CacheTier::RAM, "big", body, false, 1 << 20));
  CacheLookupResult hit = cache_.Lookup("big", "", false);
  ASSERT_EQ(hit.ram.state, kCacheFresh);
  std::string got(body.size(), '\0');
  uint64_t at = 0;
  while (at < body.size()) {
    at += hit.ram.reader.Read(at, got.data() + at, 1 << 20);
    if (at == 50 * kMebibyte) cache_.Clear(0);
  }
  EXPECT_TRUE(got == body);
  EXPECT_EQ(cache_.Lookup("big", "", false).ram.state, kCacheNotHeld);
  EXPECT_EQ(cache_.GetRAMUsed(), 0u);
}

TEST_F(ProxyCacheTest, RemovalByKeyAndBySite) {
  for (const char* key : {"<RProxy:a>h:80/1", "<RProxy:a>h:80/2", "<RProxy:ab>h:80/1", "<RProxy:A>h:80/3",
                          "<CProxy:a>http://h/1"}) {
    ASSERT_TRUE(StoreBody(cache_, CacheTier::RAM, key, "x")) << key;
  }
  cache_.RemoveServerEntries("a");
  EXPECT_EQ(cache_.Lookup("<RProxy:a>h:80/1", "", false).ram.state, kCacheNotHeld);
  EXPECT_EQ(cache_.Lookup("<RProxy:a>h:80/2", "", false).ram.state, kCacheNotHeld);
  for (const char* kept : {"<RProxy:ab>h:80/1", "<RProxy:A>h:80/3", "<CProxy:a>http://h/1"}) {
    EXPECT_NE(cache_.Lookup(kept, "", false).ram.state, kCacheNotHeld) << kept;
  }
  cache_.Remove("<rproxy:ab>h:80/1");  // exact spelling only
  EXPECT_NE(cache_.Lookup("<RProxy:ab>h:80/1", "", false).ram.state, kCacheNotHeld);
  cache_.Remove("<RProxy:ab>h:80/1");
  EXPECT_EQ(cache_.Lookup("<RProxy:ab>h:80/1", "", false).ram.state, kCacheNotHeld);
  EXPECT_EQ(cache_.GetRAMUsed(), 2u + ProxyCache::MemoryEntryBytes("<RProxy:A>h:80/3") +
                                     ProxyCache::MemoryEntryBytes("<CProxy:a>http://h/1"));
}

// 640 MiB of distinct objects, with and without announced sizes, through a
// 64 MiB tier: its total, bodies and entries, never passes the limit.
TEST_F(ProxyCacheTest, MemoryLimitHoldsUnderTenTimesItsSizeOfObjects) {
  const std::string piece(64 * 1024, 'p');
  uint64_t highest = 0;
  int kept = 0;
  for (int i = 0; i < 640; ++i) {
    const bool announce = i % 2 == 0;
    CacheStoreResult begun =
        cache_.BeginStore(CacheTier::RAM, "/object/" + std::to_string(i), CacheReader(), {0, 45000.5, announce ? kMebibyte : 0});
    if (begun.state != kCacheFill) continue;
    for (int p = 0; p < 16 && begun.fill.Write(piece); ++p) highest = std::max(highest, cache_.GetRAMUsed());
    if (begun.fill.Commit()) ++kept;
    highest = std::max(highest, cache_.GetRAMUsed());
  }
  // Every new key made room by evicting the oldest: the tier holds the
  // last 63 (64 bodies and their entries would pass the limit).
  EXPECT_LE(highest, 64 * kMebibyte);
  EXPECT_EQ(kept, 640);
  EXPECT_EQ(cache_.GetRAMUsed(), 64 * kMebibyte - kMebibyte + 63 * ProxyCache::MemoryEntryBytes("/object/600"));
  EXPECT_EQ(cache_.Lookup("/object/576", "", false).ram.state, kCacheNotHeld);
  EXPECT_NE(cache_.Lookup("/object/577", "", false).ram.state, kCacheNotHeld);
  // A smaller size trims at once; 0 empties.
  cache_.SetSizeLimits(10 * kMebibyte, 0);
  EXPECT_LE(cache_.GetRAMUsed(), 10 * kMebibyte);
  EXPECT_EQ(cache_.SnapshotRAM().entries.size(), 9u);
  cache_.SetSizeLimits(0, 0);
  EXPECT_EQ(cache_.GetRAMUsed(), 0u);
  EXPECT_TRUE(cache_.SnapshotRAM().entries.empty());
}

// A full tier still takes new keys: room is made at the least recently
// used end, an object hit since it took its place passed over once; a
// body of unknown length is dropped once it passes the limit.
TEST_F(ProxyCacheTest, FullTierEvictsTheLeastRecentlyUsedForANewKey) {
  // Room for three bodies of 1000 bytes with their entries.
  const uint64_t entry = ProxyCache::MemoryEntryBytes("a");
  const uint64_t limit = 3 * (1000 + entry);
  cache_.SetSizeLimits(limit, 0);
  cache_.SetMaxObjectSizes(3000, 0);
  for (const char* key : {"a", "b", "c"}) ASSERT_TRUE(StoreBody(cache_, CacheTier::RAM, key, std::string(1000, *key)));
  EXPECT_EQ(cache_.Lookup("a", "", false).ram.state, kCacheFresh);
  ASSERT_TRUE(StoreBody(cache_, CacheTier::RAM, "d", std::string(1000, 'd')));
  auto held = [&](const char* key) { return cache_.Lookup(key, "", true).ram.state == kCacheFresh; };
  EXPECT_TRUE(held("a"));
  EXPECT_FALSE(held("b"));
  EXPECT_TRUE(held("c") && held("d"));
  // Announced: c, then d, make room for its 2000 bytes.
  ASSERT_TRUE(StoreBody(cache_, CacheTier::RAM, "e", std::string(2000, 'e')));
  EXPECT_TRUE(held("e"));
  EXPECT_EQ(cache_.GetRAMUsed(), 3000 + 2 * entry);
  EXPECT_EQ(cache_.SnapshotRAM().entries.size(), 2u);
  // One announced larger than the tier evicts nothing; one of unknown
  // length is dropped once it passes the limit.
  cache_.SetMaxObjectSizes(2 * limit, 0);
  EXPECT_FALSE(StoreBody(cache_, CacheTier::RAM, "f", std::string(limit, 'f')));
  EXPECT_TRUE(held("e"));
  EXPECT_FALSE(StoreBody(cache_, CacheTier::RAM, "g", std::string(limit, 'g'), false, 500));
  EXPECT_FALSE(held("g"));
  EXPECT_LE(cache_.GetRAMUsed(), limit);
}

// A body of unknown length is charged the 64 KiB chunks it takes while it
// is written, and only its bytes once it is whole: its last chunk shrinks
// to them, so many short answers of unknown length take their size, not a
// chunk each.
TEST_F(ProxyCacheTest, ABodyOfUnknownLengthTakesItsChunksThenItsBytes) {
  const uint64_t entry = ProxyCache::MemoryEntryBytes("/chunked");
  const std::string body = BodyOf("/chunked", 70000);
  CacheStoreResult begun = cache_.BeginStore(CacheTier::RAM, "/chunked", CacheReader(), {Now() + 1, 45000.5, 0});
  ASSERT_EQ(begun.state, kCacheFill);
  begun.fill.SetResponseInfo({"HTTP/1.1 200 OK\r\n", "/", "200"});
  ASSERT_TRUE(begun.fill.Write(std::string_view(body).substr(0, 1000)));
  EXPECT_EQ(cache_.GetRAMUsed(), 65536 + entry);
  ASSERT_TRUE(begun.fill.Write(std::string_view(body).substr(1000)));
  EXPECT_EQ(cache_.GetRAMUsed(), 2 * 65536 + entry);
  ASSERT_TRUE(begun.fill.Commit());
  EXPECT_EQ(cache_.GetRAMUsed(), body.size() + entry);
  CacheLookupResult hit = cache_.Lookup("/chunked", "", false);
  ASSERT_EQ(hit.ram.state, kCacheFresh);
  EXPECT_TRUE(ReadAll(hit.ram.reader) == body);
  EXPECT_EQ(hit.ram.reader.HeldBytes(65536, 10000).size(), body.size() - 65536);
}

TEST_F(ProxyCacheTest, DisplayListRowsAndTotals) {
  TStringList rows;
  std::string rate, total;
  cache_.GetDisplayList(rows, rate, total);
  EXPECT_EQ(rows.Count(), 0);
  EXPECT_EQ(rate, "0%");
  EXPECT_EQ(total, "0KB");

  ASSERT_TRUE(StoreBody(cache_, CacheTier::RAM, "b key, with comma", std::string(2048, 'x')));
  ASSERT_TRUE(StoreBody(cache_, CacheTier::RAM, "a", "x"));
  cache_.Lookup("missing", "", false);
  cache_.Lookup("a", "", false);
  cache_.Lookup("a", "", false);
  cache_.GetDisplayList(rows, rate, total);
  ASSERT_EQ(rows.Count(), 2);
  EXPECT_EQ(rows[0], "\"b key, with comma\",2KB,0,RAM");
  EXPECT_EQ(rows[1], "a,1KB,2,RAM");
  EXPECT_EQ(rate, "66.66%");
  EXPECT_EQ(total, "0KB");  // the disk tier's bytes only
}

TEST_F(ProxyCacheTest, SnapshotHoldsAtMost32000EntriesInKeyOrder) {
  cache_.SetSizeLimits(64 * kMebibyte, 0);
  for (int i = 0; i < 32005; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "k%05d", i);
    ASSERT_TRUE(StoreBody(cache_, CacheTier::RAM, key, "x"));
  }
  const cacheDisplayData snapshot = cache_.SnapshotRAM();
  ASSERT_EQ(snapshot.entries.size(), 32000u);
  EXPECT_EQ(snapshot.entries.front().key, "k00000");
  EXPECT_EQ(snapshot.entries.back().key, "k31999");
  EXPECT_EQ(snapshot.tierBytes, 32005 * (1 + ProxyCache::MemoryEntryBytes("k00000")));
}

}  // namespace
}  // namespace ky
