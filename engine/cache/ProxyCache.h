// The engine-wide response cache: one `ProxyCache`, owned by the server
// container, shared by every connection of every site and content proxy.
// Two tiers side by side, the memory tier (consulted first) and the disk
// tier (a folder that survives restarts); the same key may be held in both.
//
// A connection uses it in this order for one request:
//   1. Lookup(key, extension, headersOnly) -> per tier a state and, for
//      states 2 and 4, a CacheReader (a read reference).
//   2. State 4: answer from the reader (PlanCacheAnswer, CacheReader::Read).
//   3. Otherwise ask the server; when the answer's head is in and
//      DecideStore says it may be kept, BeginStore(tier, key, reader from
//      the lookup, ...) per tier -> state 1 with a CacheFill, state 3 with a
//      CacheReader (the held copy is still good: answer from it), or 5.
//   4. State 1: feed the body piece by piece (CacheFill::Write), then
//      Commit at the end of the answer, or Abort (also by destruction)
//      when the answer is given up. A body shorter than announced is
//      dropped at Commit.
// Readers and fills are references: an object cleared, evicted or replaced
// while one is held stays whole for its holder and goes with the last one.
// A reader or fill of the disk tier holds the body file open (so a
// removal meanwhile leaves its bytes in place); the file closes when the
// last of them lets go.
//
// Threads: any number of loop threads call every operation at once; the
// service thread sets the settings and the administration server lists and
// clears. Each tier has its own lock and the two are never held together;
// the disk tier's file work runs on its writer thread (DiskCacheWriter).
// Keys are compared exactly, in the index, the lookup, the store and the
// removal alike: the caller brings every spelling of a resource to one key.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/StringList.h"
#include "engine/cache/CacheObject.h"
#include "engine/cache/CachePolicy.h"
#include "platform/DateTime.h"
#include "platform/ReadMostlyLock.h"
#include "platform/ShardedCounter.h"

namespace ky {

class DiskCacheWriter;
class ProxyCache;

// States handed back, one per tier.
inline constexpr int kCacheNotHeld = 0;    // lookup: the tier lacks the key
inline constexpr int kCacheFill = 1;       // store: fill, then commit
inline constexpr int kCacheVerify = 2;     // lookup: held, not fresh or not complete
inline constexpr int kCacheServeHeld = 3;  // store: the held copy is still good
inline constexpr int kCacheFresh = 4;      // lookup: a hit
inline constexpr int kCacheNotStored = 5;  // store: not stored

// A read reference to a held object (and, for the disk tier, to its open
// body file).
class CacheReader {
 public:
  CacheReader() = default;
  explicit CacheReader(std::shared_ptr<CacheObject> object, std::shared_ptr<FileHandle> file = nullptr)
      : object_(std::move(object)), file_(std::move(file)) {}
  explicit operator bool() const { return object_ != nullptr; }

  CacheTier Tier() const { return object_->Tier(); }
  const std::string& Key() const { return object_->Key(); }
  CacheResponseInfo GetResponseInfo() const { return object_->GetResponseInfo(); }
  TDateTime GetModifiedTime() const { return object_->GetModifiedTime(); }
  TDateTime GetWriteTime() const { return object_->GetWriteTime(); }
  TDateTime GetExpireTime() const { return object_->GetExpireTime(); }
  uint64_t GetSize() const { return object_->GetSize(); }
  bool IsComplete() const { return object_->IsComplete(); }
  // Bytes held in one run from `start` (0 when `start` is not held).
  uint64_t HeldFrom(uint64_t start) const;
  // Copies held bytes from `offset` (each reader keeps its own position);
  // fewer than asked where the held run ends, 0 past it.
  size_t Read(uint64_t offset, char* destination, size_t length) const {
    return object_->ReadBody(offset, destination, length, file_.get());
  }
  // Memory: held bytes in place (see CacheObject::HeldBytes), valid while
  // this reader holds the object.
  std::string_view HeldBytes(uint64_t offset, size_t length) const { return object_->HeldBytes(offset, length); }
  CacheObject::AnswerFacts GetAnswerFacts() const { return object_->GetAnswerFacts(); }
  void SetPreparedHead(uint64_t generation, std::shared_ptr<const std::string> block) const {
    object_->SetPreparedHead(generation, std::move(block));
  }
  void Release() {
    object_.reset();
    file_.reset();
  }

 private:
  friend class ProxyCache;
  std::shared_ptr<CacheObject> object_;
  std::shared_ptr<FileHandle> file_;
};

// A write reference: the relay feeds the body into it.
class CacheFill {
 public:
  CacheFill() = default;
  ~CacheFill() { Abort(); }
  CacheFill(CacheFill&& other) noexcept { *this = std::move(other); }
  CacheFill& operator=(CacheFill&& other) noexcept;
  explicit operator bool() const { return object_ != nullptr; }

  CacheTier Tier() const { return object_->Tier(); }
  // The kept status, header and path; the server's modification time; the
  // entity length once known (0 while not).
  void SetResponseInfo(CacheResponseInfo info) { object_->SetResponseInfo(std::move(info)); }
  void SetModifiedTime(TDateTime value) { object_->SetModifiedTime(value); }
  void SetSize(uint64_t size);
  // Appends the next piece. False once the fill is dropped: the object was
  // taken out of its tier, the body grew past the announced size, the
  // largest object or the tier's free room, or the file could not be
  // written. Later pieces are then ignored.
  bool Write(std::string_view piece);
  uint64_t Position() const { return position_; }
  // Ends the fill: the written run becomes held. False (and the object is
  // dropped) when the fill failed or the body is shorter than announced.
  bool Commit();
  // Ends a fill cut short (the server's answer broke off): the written run
  // is kept as a held part, to be completed later, when the entity's length
  // is known; otherwise as Abort. False when nothing was kept.
  bool CommitPart();
  // Drops the object (the answer was given up).
  void Abort();

 private:
  friend class ProxyCache;
  ProxyCache* cache_ = nullptr;
  std::shared_ptr<CacheObject> object_;
  std::shared_ptr<FileHandle> file_;  // the disk tier's open body file
  uint64_t start_ = 0;
  uint64_t position_ = 0;
  uint64_t expectedEnd_ = 0;  // one past the last byte asked for; 0 unknown
  bool failed_ = false;
};

struct CacheLookupResult {
  struct Tier {
    int state = kCacheNotHeld;
    CacheReader reader;  // states 2 and 4
    uint64_t size = 0;   // the object's full size, 0 while not known
    CacheObject::AnswerFacts facts;  // state 4: what the answer reads
  };
  Tier ram;
  Tier disk;
  // False when a live memory object answered (the disk tier was not asked).
  bool diskAsked = false;
  // EMFILE or ENFILE: the disk tier holds the key, but no descriptor was
  // left to open its body. The object stays; this request cannot use it.
  int descriptorShortage = 0;
};

// What a fill is to hold, from DecideStore's verdict.
struct CacheStoreRequest {
  TDateTime expiry = 0;
  TDateTime modified = 0;
  uint64_t size = 0;  // entity length, 0 when not known
  bool wholeEntity = true;
  uint64_t first = 0;  // the range asked for, when not whole
  uint64_t last = 0;
  TDateTime written = 0;  // when the origin made it (0: now)
  // The answer's: a held object counts as unchanged only when they show
  // the same entity (SameEntity).
  EntityValidators validators{};
};

struct CacheStoreResult {
  int state = kCacheNotStored;
  CacheFill fill;        // state 1
  CacheReader reader;    // state 3
  uint64_t heldEnd = 0;  // state 3 for a range: last byte of the held run
};

// One tier's contents for display: at most kMaxDisplayEntries, key order.
struct cacheDisplaySingleData {
  int64_t hitCount = 0;
  int64_t size = 0;
  std::string key;
};
struct cacheDisplayData {
  std::vector<cacheDisplaySingleData> entries;
  float hitRate = 0;
  int64_t tierBytes = 0;
};

class ProxyCache {
 public:
  static constexpr int kMaxDisplayEntries = 32000;
  static constexpr uint64_t kDefaultRAMLimit = 268435456;
  // Measured: about 1.2 KiB an entry with a typical header beside a
  // 1 KiB body.
  static constexpr uint64_t kMemoryEntryBytes = 1024;

  // Memory limit 256 MiB, every other limit 0, no disk folder.
  ProxyCache();
  // Writes what the disk tier still owes (attributes, index).
  ~ProxyCache();
  ProxyCache(const ProxyCache&) = delete;
  ProxyCache& operator=(const ProxyCache&) = delete;

  // Counts one request, unless `again`: the same request looks up once
  // more (its first lookup found no descriptor for the copy's file, or its
  // server failed and it goes to the next). The memory tier first: a live
  // object there answers alone. The freshness test: never for a copy that
  // must always be confirmed (RequiresValidation); else the override's
  // frequency level, or the expiry, or 2 seconds, counted from the write
  // time. A stale copy stays stale until the server confirms it
  // (BeginStore, state 3) or a new answer replaces it.
  CacheLookupResult Lookup(std::string_view key, std::string_view extension, bool headersOnly, bool again = false);
  // `lookedUp` is the tier's reader from Lookup (or empty) and is used up.
  // A held object that the answer shows unchanged (SameEntity) answers
  // (state 3, its write time and expiry those of the answer) or is
  // refilled; any other is replaced. A new object makes room by evicting
  // from the front of the usage order, where the least recently used are
  // (each object with hits since it took its place is passed over once).
  CacheStoreResult BeginStore(CacheTier tier, std::string_view key, CacheReader lookedUp,
                              const CacheStoreRequest& request);

  // 0 both tiers, 1 memory, 2 disk.
  void Clear(int tier);
  // Takes the key (exact spelling) out of both tiers: a request that
  // changes the resource invalidates what is held.
  void Remove(std::string_view key);
  // Every object of both tiers whose key begins with "<RProxy:" + name +
  // ">", byte for byte ("a" keeps "ab").
  void RemoveServerEntries(std::string_view siteName);

  // New limits trim each tier to them at once (0 empties the tier). The
  // disk tier's limit counts its bodies' bytes; the memory tier's what its
  // objects take of the memory: the chunks of their bodies and each entry
  // itself (MemoryEntryBytes), so that many small answers keep the engine
  // near the size set.
  void SetSizeLimits(uint64_t ramLimit, uint64_t diskLimit);
  // What a memory object takes besides its body: the object with its locks
  // and kept header, its index and usage entries and the key held twice.
  static uint64_t MemoryEntryBytes(std::string_view key) { return kMemoryEntryBytes + 2 * key.size(); }
  // Some tier may hold objects (a limit above 0): read without a lock, so
  // that a request of an engine without a cache asks nothing more.
  bool Enabled() const { return enabled_.load(std::memory_order_relaxed); }
  void SetMaxObjectSizes(uint64_t ramLargest, uint64_t diskLargest);
  void GetLimits(uint64_t& ramLimit, uint64_t& diskLimit, uint64_t& ramLargest, uint64_t& diskLargest) const;

  void SetOverrideServerFrequency(bool value);
  bool GetOverrideServerFrequency() const;
  // "<extensions>*<seconds>" entries, replaced whole.
  void SetFrequencyTypes(std::vector<std::string> entries);
  std::vector<std::string> GetFrequencyTypes() const;
  // The level text of an extension; answers are remembered until the table
  // changes.
  std::string GetFrequencyLevel(std::string_view extension);

  // Opens the disk tier in `folder`: the current folder's index is written
  // and its objects let go (their files stay), then the new folder's index
  // is read and objects with broken attributes or short bodies dropped.
  // Files of ours that no object owns (left by a crash) are deleted by the
  // writer thread, in the background; until they are gone the disk tier
  // stores no new object. Empty: no disk tier.
  void SetDiskFolder(const std::string& folder);
  // While held, the deletion of such files waits: the engine's start
  // holds it until its listeners are open, so that a folder full of
  // leftovers keeps no client waiting.
  void HoldLeftoverRemoval(bool hold);
  std::string GetDiskFolder() const;
  // How often a changed index is rewritten (60 s by default).
  void SetIndexPeriod(uint64_t milliseconds);
  // Waits until the writer thread has written everything committed so far
  // and the index, and deleted the leftovers (unless their removal is held).
  void FlushDisk();

  uint64_t GetRAMUsed() const;
  uint64_t GetDiskUsed() const;
  float GetHitRate() const { return hitRate_.load(std::memory_order_relaxed); }
  uint64_t GetRequestCount() const { return requests_.load(std::memory_order_relaxed); }
  uint64_t GetHitCount() const { return hits_.load(std::memory_order_relaxed); }

  cacheDisplayData SnapshotRAM() const;
  cacheDisplayData SnapshotDisk() const;
  // Rows "key,size,hits,RAM|DISK" (comma texts): memory rows then disk
  // rows, each tier highest key first; the hit-rate text ("45.67%") and the
  // disk tier's bytes in use.
  void GetDisplayList(TStringList& rows, std::string& hitRateText, std::string& totalSizeText) const;

 private:
  friend class CacheFill;
  using Index = std::map<std::string, std::shared_ptr<CacheObject>, std::less<>>;
  struct TierState {
    CacheTier tier;
    mutable ReadMostlyLock mutex;  // a memory lookup only reads
    Index index;
    std::list<std::shared_ptr<CacheObject>> usage;  // oldest store first
    uint64_t used = 0;
    uint64_t limit = 0;
    uint64_t largest = 0;
  };

  TierState& StateOf(CacheTier tier) { return tier == CacheTier::RAM ? ram_ : disk_; }
  const TierState& StateOf(CacheTier tier) const { return tier == CacheTier::RAM ? ram_ : disk_; }
  // Under the tier's lock (the memory tier's is only read): the object
  // held under the exact key, or none with the state that says why.
  std::shared_ptr<CacheObject> FindHeld(const TierState& state, std::string_view key, int& stateOut) const;
  // Counts the lookup and sets the tier's state and reader.
  void JudgeHeld(std::shared_ptr<CacheObject> object, std::shared_ptr<FileHandle> file, std::string_view extension,
                 bool headersOnly, CacheLookupResult::Tier& out);
  // The disk tier's part of a lookup: its body file is opened outside the
  // tier's lock; an object whose files are gone is taken out.
  void LookupDisk(std::string_view key, std::string_view extension, bool headersOnly, CacheLookupResult& result);
  bool IsFresh(const CacheObject::Freshness& facts, std::string_view extension);
  void CountHit(CacheObject& object);
  // By value: the index entry it erases may be where the caller got it.
  void RemoveObject(TierState& state, std::shared_ptr<CacheObject> object);
  // Evicts until `size` more bytes fit, never `keep` (a fill that grows).
  void EvictUntil(TierState& state, uint64_t size, const CacheObject* keep = nullptr);
  // What an object of `key` with a whole body of `size` bytes counts in
  // its tier (see SetSizeLimits).
  static uint64_t WholeCharge(const TierState& state, std::string_view key, uint64_t size);
  bool CreateObject(TierState& state, std::string_view key, const CacheStoreRequest& request,
                    CacheStoreResult& result);
  void MoveToEnd(TierState& state, const std::shared_ptr<CacheObject>& object);
  cacheDisplayData Snapshot(const TierState& state) const;

  // Fill support, under the tier's lock.
  bool AccountFill(CacheObject& object, uint64_t end);
  bool CommitFill(CacheFill& fill, bool partOnly);
  void AbortFill(CacheFill& fill);

  // Disk tier.
  void LoadIndex(const std::string& folder);
  // Under the disk tier's lock: hands the leftovers found by LoadIndex to
  // the writer thread, unless held.
  void QueueLeftoverRemoval();
  // False (and logged with the file and the error) when it cannot be written.
  bool SaveIndex();
  std::string folder_;  // under disk_.mutex
  // Under disk_.mutex: files of ours in folder_ that no object owns, still
  // to be deleted, and whether some are (no new object is stored
  // meanwhile); whether their deletion waits; whether a batch of them is
  // queued on the writer thread.
  std::vector<std::string> leftovers_;
  bool removingLeftovers_ = false;
  bool leftoversHeld_ = false;
  bool leftoverBatchQueued_ = false;
  std::unique_ptr<DiskCacheWriter> writer_;

  TierState ram_;
  TierState disk_;

  // Read by every request, written seldom.
  std::atomic<bool> enabled_{true};
  std::atomic<bool> overrideServerFrequency_{false};
  // Written by every request of every thread: on lines of their own, so that
  // the flags above and the tiers' locks do not move between cores with them.
  alignas(kCacheLine) std::atomic<uint64_t> requests_{0};
  std::atomic<uint64_t> hits_{0};
  std::atomic<float> hitRate_{0};

  alignas(kCacheLine) mutable std::mutex frequency_;
  std::vector<std::string> frequencyTypes_;
  std::map<std::string, std::string, std::less<>> frequencyMemo_;
};

}  // namespace ky
