// Many loop threads at once on one cache: lookups, reads, fills, commits
// and aborts of both tiers, while the administration side clears, lists,
// removes and changes the limits. Every byte read is the stored answer's,
// and the tiers' totals stay within their limits. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "CacheTestSupport.h"
#include "engine/cache/ProxyCache.h"

namespace ky {
namespace {

using test::BodyOf;

// Six workers and one administration thread use a single cache for three seconds and otherwise
// share only four atomics. A worker checks what its lookup found fresh, then fills the key in one
// randomly chosen tier if that tier had no fresh copy. The expected body is computed from key and
// size alone, so no thread has to tell another what it stored. The threads only count failures;
// the expectations run after all of them are joined.
constexpr uint64_t kKiB = 1024;

class ProxyCacheConcurrencyTest : public test::CacheFolderTest {};

TEST_F(ProxyCacheConcurrencyTest, LoopThreadsAndTheAdministrationShareTheCache) {
  ProxyCache cache;
  cache.SetSizeLimits(2048 * kKiB, 2048 * kKiB);
  cache.SetMaxObjectSizes(256 * kKiB, 256 * kKiB);
  cache.SetIndexPeriod(10);
  cache.SetDiskFolder(folder_);

  std::atomic<bool> stop{false};
  std::atomic<int> wrongBytes{0};
  std::atomic<int> hits{0};
  std::atomic<uint64_t> overLimit{0};
  auto worker = [&](unsigned seed) {
    std::mt19937 random(seed);
    std::vector<char> buffer(16 * kKiB);
    while (!stop.load()) {
      // Just 40 keys for six workers, so they often meet on the same object.
      const std::string key = "<RProxy:s>h:80/" + std::to_string(random() % 40);
      const CacheTier tier = random() % 2 == 0 ? CacheTier::RAM : CacheTier::Disk;
      CacheLookupResult found = cache.Lookup(key, "", false);
      // A reference into `found`: the store below moves this reader away, so the reading loop has
      // to come first.
      CacheLookupResult::Tier& mine = tier == CacheTier::RAM ? found.ram : found.disk;
      for (CacheLookupResult::Tier* held : {&found.ram, &found.disk}) {
        if (held->state != kCacheFresh) continue;
        ++hits;
        const uint64_t size = held->reader.GetSize();
        const std::string expected = BodyOf(key, size);
        uint64_t at = 0;
        while (size_t got = held->reader.Read(at, buffer.data(), buffer.size())) {
          if (std::string_view(buffer.data(), got) != std::string_view(expected).substr(at, got)) ++wrongBytes;
          at += got;
        }
      }
      if (mine.state == kCacheFresh) continue;
      // Sizes run from 1 to 65536 bytes and vary for the same key.
      const std::string body = BodyOf(key, 1 + random() % (64 * kKiB));
      const bool announce = random() % 2 == 0;
      // The expiry lies one day ahead, so no copy goes stale during the run; size 0 leaves the
      // length unannounced.
      CacheStoreResult begun = cache.BeginStore(tier, key, std::move(mine.reader),
                                                {Now() + 1.0, 45000.5, announce ? body.size() : 0});
      if (begun.state != kCacheFill) continue;
      begun.fill.SetResponseInfo({"HTTP/1.1 200 OK\r\n", "/", "200"});
      // A body of 12000 bytes goes in as 5000, 5000 and 2000.
      for (size_t at = 0; at < body.size(); at += 5000) {
        if (!begun.fill.Write(std::string_view(body).substr(at, 5000))) break;
      }
      if (random() % 10 == 0) {
        begun.fill.Abort();
      } else {
        begun.fill.Commit();
      }
    }
  };
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < 6; ++i) threads.emplace_back(worker, 1000 + i);
  std::thread administration([&] {
    std::mt19937 random(7);
    while (!stop.load()) {
      switch (random() % 5) {
        case 0: cache.Clear(static_cast<int>(random() % 3)); break;
        case 1: cache.Remove("<RProxy:s>h:80/" + std::to_string(random() % 40)); break;
        case 2: {
          TStringList rows;
          std::string rate, total;
          cache.GetDisplayList(rows, rate, total);
          break;
        }
        // 1024 to 2047 KiB, never above the starting 2048.
        case 3: cache.SetSizeLimits((1024 + random() % 1024) * kKiB, (1024 + random() % 1024) * kKiB); break;
        // Every worker key belongs to site s, so this covers them all.
        default: cache.RemoveServerEntries("s"); break;
      }
      uint64_t ramLimit = 0, diskLimit = 0, ramLargest = 0, diskLargest = 0;
      cache.GetLimits(ramLimit, diskLimit, ramLargest, diskLargest);
      // Compared with the highest limit ever set, which holds whichever limits are current.
      if (cache.GetRAMUsed() > 2048 * kKiB || cache.GetDiskUsed() > 2048 * kKiB) ++overLimit;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(3));
  stop = true;
  for (std::thread& thread : threads) thread.join();
  administration.join();

  EXPECT_EQ(wrongBytes.load(), 0);
  EXPECT_EQ(overLimit.load(), 0u);
  // Without a hit, zero wrong bytes would prove nothing.
  EXPECT_GT(hits.load(), 0);
  // With all threads joined the limits no longer change, so the totals can be held to the last
  // ones set.
  uint64_t ramLimit = 0, diskLimit = 0, ramLargest = 0, diskLargest = 0;
  cache.GetLimits(ramLimit, diskLimit, ramLargest, diskLargest);
  EXPECT_LE(cache.GetRAMUsed(), ramLimit);
  EXPECT_LE(cache.GetDiskUsed(), diskLimit);
}

}  // namespace
}  // namespace ky
