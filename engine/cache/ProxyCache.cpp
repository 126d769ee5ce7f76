#include "engine/cache/ProxyCache.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <shared_mutex>

#include "common/FileRoutines.h"
#include "common/TimeRoutines.h"
#include "engine/cache/CachePolicy.h"
#include "engine/cache/DiskCacheFiles.h"
#include "engine/cache/DiskCacheWriter.h"
#include "platform/AtomicFile.h"
#include "platform/Descriptors.h"
#include "platform/IniFile.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

// An object's reference count gets an allocation of its own: every reader
// writes it, and the object's fields that every hit reads stay apart from it.
template <class... Args>
std::shared_ptr<CacheObject> NewCacheObject(Args&&... args) {
  return std::shared_ptr<CacheObject>(new CacheObject(std::forward<Args>(args)...));
}

constexpr size_t kMemoCap = 4096;
// Without override and expiry an object counts as fresh this long.
constexpr int64_t kDefaultFreshSeconds = 2;
// Leftover files deleted in one job of the writer thread.
constexpr size_t kLeftoverBatch = 128;


// Whole seconds between two moments in milliseconds.
int64_t WholeSecondsBetween(int64_t a, int64_t b) { return (a > b ? a - b : b - a) / 1000; }

TDateTime WrittenOf(const CacheStoreRequest& request) { return request.written != 0 ? request.written : Now(); }

EntityValidators ValidatorsOf(const CacheObject& object) {
  const CacheObject::AnswerFacts facts = object.GetAnswerFacts();
  return ReadValidators(facts.info->header, facts.size);
}

bool UsableKey(std::string_view key) {
  return !key.empty() && key.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

// ---- CacheReader and CacheFill ----

uint64_t CacheReader::HeldFrom(uint64_t start) const {
  std::optional<uint64_t> end = object_->RunEnd(start);
  return end ? *end - start + 1 : 0;
}

CacheFill& CacheFill::operator=(CacheFill&& other) noexcept {
  if (this != &other) {
    Abort();
    cache_ = other.cache_;
    object_ = std::move(other.object_);
    file_ = std::move(other.file_);
    start_ = other.start_;
    position_ = other.position_;
    expectedEnd_ = other.expectedEnd_;
    failed_ = other.failed_;
    other.object_.reset();
  }
  return *this;
}

void CacheFill::SetSize(uint64_t size) {
  object_->SetSize(size);
  if (expectedEnd_ == 0 && start_ == 0) expectedEnd_ = size;
}

bool CacheFill::Write(std::string_view piece) {
  if (!object_ || failed_) return false;
  const uint64_t end = position_ + piece.size();
  const uint64_t size = object_->GetSize();
  bool ok = size == 0 || end <= size;
  ok = ok && cache_->AccountFill(*object_, end);
  ok = ok && object_->WriteBody(position_, piece.data(), piece.size(), file_.get());
  if (!ok) {
    failed_ = true;
    cache_->AbortFill(*this);
    return false;
  }
  position_ = end;
  return true;
}

bool CacheFill::Commit() { return object_ != nullptr && cache_->CommitFill(*this, false); }

bool CacheFill::CommitPart() { return object_ != nullptr && cache_->CommitFill(*this, true); }

void CacheFill::Abort() {
  if (!object_) return;
  cache_->AbortFill(*this);
  object_.reset();
  file_.reset();
}

// ---- ProxyCache ----

ProxyCache::ProxyCache() {
  ram_.tier = CacheTier::RAM;
  ram_.limit = kDefaultRAMLimit;
  disk_.tier = CacheTier::Disk;
  writer_ = std::make_unique<DiskCacheWriter>([this] { return SaveIndex(); });
}

ProxyCache::~ProxyCache() {
  // Leftovers not yet deleted wait for the next start.
  HoldLeftoverRemoval(true);
  writer_->Flush();
  writer_.reset();
}

void ProxyCache::CountHit(CacheObject&) {
  const uint64_t hits = hits_.fetch_add(1, std::memory_order_relaxed) + 1;
  const uint64_t requests = std::max<uint64_t>(hits, requests_.load(std::memory_order_relaxed));
  hitRate_.store(static_cast<float>(static_cast<double>(hits) / static_cast<double>(requests) * 100.0),
                 std::memory_order_relaxed);
}

bool ProxyCache::IsFresh(const CacheObject::Freshness& facts, std::string_view extension) {
  if (facts.alwaysVerify) return false;
  if (GetOverrideServerFrequency()) {
    const int64_t level = StrToInt64Def(GetFrequencyLevel(extension), 2);
    return WholeSecondsBetween(NowUnixMs(), facts.writtenUnixMs) < level;
  }
  if (facts.expirySet) return NowUnixMs() < facts.expiryUnixMs;
  return WholeSecondsBetween(NowUnixMs(), facts.writtenUnixMs) < kDefaultFreshSeconds;
}

std::shared_ptr<CacheObject> ProxyCache::FindHeld(const TierState& state, std::string_view key, int& stateOut) const {
  auto found = state.index.find(key);
  if (found == state.index.end()) {
    stateOut = kCacheNotHeld;
    return nullptr;
  }
  return found->second;
}

void ProxyCache::JudgeHeld(std::shared_ptr<CacheObject> object, std::shared_ptr<FileHandle> file,
                           std::string_view extension, bool headersOnly, CacheLookupResult::Tier& out) {
  object->CountHit();
  CacheObject::HitFacts facts = object->GetHitFacts();
  out.size = facts.freshness.size;
  out.reader = CacheReader(std::move(object), std::move(file));
  if (IsFresh(facts.freshness, extension) && (headersOnly || facts.freshness.complete)) {
    CountHit(*out.reader.object_);
    out.facts = std::move(facts.answer);
    out.state = kCacheFresh;
  } else {
    out.state = kCacheVerify;
  }
}

void ProxyCache::LookupDisk(std::string_view key, std::string_view extension, bool headersOnly,
                            CacheLookupResult& result) {
  std::shared_ptr<CacheObject> object;
  {
    std::lock_guard lock(disk_.mutex);
    object = FindHeld(disk_, key, result.disk.state);
  }
  if (!object) return;
  int error = 0;
  std::shared_ptr<FileHandle> file = object->OpenBodyFile(false, error);
  if (!file) {
    result.disk.state = kCacheNotHeld;
    if (IsDescriptorShortage(error)) {
      result.descriptorShortage = error;
      return;
    }
    // The body is gone (deleted meanwhile, or by hand): so is the object.
    std::lock_guard lock(disk_.mutex);
    RemoveObject(disk_, std::move(object));
    return;
  }
  JudgeHeld(std::move(object), std::move(file), extension, headersOnly, result.disk);
}

CacheLookupResult ProxyCache::Lookup(std::string_view key, std::string_view extension, bool headersOnly, bool again) {
  CacheLookupResult result;
  if (!again) requests_.fetch_add(1, std::memory_order_relaxed);
  {
    std::shared_lock lock(ram_.mutex);
    if (std::shared_ptr<CacheObject> object = FindHeld(ram_, key, result.ram.state)) {
      JudgeHeld(std::move(object), nullptr, extension, headersOnly, result.ram);
    }
  }
  if (result.ram.state == kCacheVerify || result.ram.state == kCacheFresh) return result;
  result.diskAsked = true;
  LookupDisk(key, extension, headersOnly, result);
  return result;
}

void ProxyCache::MoveToEnd(TierState& state, const std::shared_ptr<CacheObject>& object) {
  state.usage.splice(state.usage.end(), state.usage, object->usage);
  object->placedHits = object->GetHitCount();
}

void ProxyCache::RemoveObject(TierState& state, std::shared_ptr<CacheObject> object) {
  if (!object->linked) return;
  object->linked = false;
  object->writing = false;
  state.used -= std::min(state.used, object->accounted);
  auto found = state.index.find(object->Key());
  if (found != state.index.end() && found->second == object) state.index.erase(found);
  state.usage.erase(object->usage);
  if (state.tier == CacheTier::Disk) {
    object->DeleteFiles();
    if (object->persisted) writer_->MarkIndexChanged();
  }
}

void ProxyCache::EvictUntil(TierState& state, uint64_t size, const CacheObject* keep) {
  // Hits do not move an object (a lookup only reads the tier): one that
  // was hit since it took its place gets a second chance at the end
  // instead, so the front holds the least recently used. Hits are counted
  // under the tier's lock, which this holds: each object is passed over
  // once at most.
  size_t chances = state.usage.size();
  while (!state.usage.empty() && state.used + size > state.limit) {
    std::shared_ptr<CacheObject> front = state.usage.front();
    if (front.get() == keep) {
      if (state.usage.size() == 1) return;
      MoveToEnd(state, front);
    } else if (chances > 0 && front->GetHitCount() != front->placedHits) {
      --chances;
      MoveToEnd(state, front);
    } else {
      RemoveObject(state, front);
    }
  }
}

bool ProxyCache::CreateObject(TierState& state, std::string_view key, const CacheStoreRequest& request,
                              CacheStoreResult& result) {
  if (!UsableKey(key) || state.index.count(key) != 0) return false;
  const uint64_t size = request.size;
  // A body of unknown length is charged its chunks as it grows.
  const uint64_t charge = WholeCharge(state, key, size);
  if (size > state.largest || charge > state.limit) return false;
  // What the writer thread cannot take in time is not written to disk.
  if (state.tier == CacheTier::Disk && (removingLeftovers_ || !writer_->HasRoomForCommit())) return false;
  EvictUntil(state, charge);
  if (state.used + charge > state.limit) return false;
  std::string filePath;
  if (state.tier == CacheTier::Disk) {
    if (folder_.empty() || !EnsureCacheFolder(folder_)) return false;
    filePath = JoinFilePath(folder_, CacheFileName(key));
  }
  auto object = NewCacheObject(state.tier, std::string(key), std::move(filePath), request.expiry, size);
  object->SetModifiedTime(request.modified);
  if (request.written != 0) object->SetWriteTime(request.written);
  if (state.tier == CacheTier::Disk) {
    int error = 0;
    result.fill.file_ = object->OpenBodyFile(true, error);
    if (!result.fill.file_) return false;
  }
  object->linked = true;
  object->writing = true;
  object->accounted = charge;
  state.used += charge;
  state.index.emplace(object->Key(), object);
  object->usage = state.usage.insert(state.usage.end(), object);

  result.state = kCacheFill;
  result.fill.cache_ = this;
  result.fill.object_ = std::move(object);
  result.fill.start_ = request.wholeEntity ? 0 : request.first;
  result.fill.position_ = result.fill.start_;
  result.fill.expectedEnd_ = size == 0 ? 0 : request.wholeEntity ? size : std::min(request.last, size - 1) + 1;
  return true;
}

CacheStoreResult ProxyCache::BeginStore(CacheTier tier, std::string_view key, CacheReader lookedUp,
                                        const CacheStoreRequest& request) {
  CacheStoreResult result;
  TierState& state = StateOf(tier);
  std::shared_ptr<CacheObject> object = std::move(lookedUp.object_);
  std::shared_ptr<FileHandle> file = std::move(lookedUp.file_);
  if (object && (object->Tier() != tier || object->Key() != key)) object.reset();
  std::lock_guard lock(state.mutex);
  if (!object) {
    CreateObject(state, key, request, result);
    return result;
  }
  if (object->linked && SameEntity(ValidatorsOf(*object), request.validators)) {
    // A disk object answers and is refilled through its open body file
    // (the lookup's, as a rule).
    int error = 0;
    if (tier == CacheTier::Disk && !file) file = object->OpenBodyFile(false, error);
    if (tier == CacheTier::Disk && !file) return result;
    std::optional<uint64_t> heldEnd;
    if (!request.wholeEntity) heldEnd = object->RunEnd(request.first);
    if (request.wholeEntity ? object->IsComplete() : heldEnd.has_value()) {
      // Confirmed by the server: fresh again as its answer says.
      object->SetWriteTime(WrittenOf(request));
      object->SetExpireTime(request.expiry);
      MoveToEnd(state, object);
      CountHit(*object);
      result.state = kCacheServeHeld;
      result.heldEnd = heldEnd.value_or(0);
      result.reader = CacheReader(std::move(object), std::move(file));
      return result;
    }
    if (object->writing) return result;
    // Refill: the held bytes stay, the missing ones are written.
    object->writing = true;
    object->SetWriteTime(WrittenOf(request));
    object->SetExpireTime(request.expiry);
    MoveToEnd(state, object);
    const uint64_t size = object->GetSize();
    result.state = kCacheFill;
    result.fill.cache_ = this;
    result.fill.start_ = request.wholeEntity ? 0 : request.first;
    result.fill.position_ = result.fill.start_;
    result.fill.expectedEnd_ = size == 0 ? 0 : request.wholeEntity ? size : std::min(request.last, size - 1) + 1;
    result.fill.object_ = std::move(object);
    result.fill.file_ = std::move(file);
    return result;
  }
  // The server's answer differs from the held one: replace it.
  if (object->linked) {
    if (object->writing) return result;
    RemoveObject(state, object);
  }
  object.reset();
  file.reset();
  CreateObject(state, key, request, result);
  return result;
}

bool ProxyCache::AccountFill(CacheObject& object, uint64_t end) {
  TierState& state = StateOf(object.Tier());
  std::lock_guard lock(state.mutex);
  if (!object.linked) return false;
  const uint64_t charge = state.tier == CacheTier::RAM
                              ? object.ChunkBytesFor(end) + MemoryEntryBytes(object.Key())
                              : end;
  if (end <= state.largest && charge <= object.accounted) return true;
  const uint64_t more = charge > object.accounted ? charge - object.accounted : 0;
  // A body of unknown length makes its room as it grows.
  if (end <= state.largest && charge <= state.limit) EvictUntil(state, more, &object);
  if (end > state.largest || state.used + more > state.limit) {
    // Found too large while it is written: dropped, the bytes written so
    // far given back.
    auto found = state.index.find(object.Key());
    if (found != state.index.end() && found->second.get() == &object) RemoveObject(state, found->second);
    return false;
  }
  object.accounted = charge;
  state.used += more;
  return true;
}

uint64_t ProxyCache::WholeCharge(const TierState& state, std::string_view key, uint64_t size) {
  return state.tier == CacheTier::RAM ? size + MemoryEntryBytes(key) : size;
}

void ProxyCache::AbortFill(CacheFill& fill) {
  TierState& state = StateOf(fill.object_->Tier());
  std::lock_guard lock(state.mutex);
  RemoveObject(state, fill.object_);
}

bool ProxyCache::CommitFill(CacheFill& fill, bool partOnly) {
  if (fill.failed_) {
    fill.Abort();
    return false;
  }
  // The fill lets go of the object and its file whatever becomes of them.
  const std::shared_ptr<CacheObject> object = std::move(fill.object_);
  fill.file_.reset();
  TierState& state = StateOf(object->Tier());
  std::lock_guard lock(state.mutex);
  if (!object->linked) return false;
  object->writing = false;
  uint64_t size = object->GetSize();
  if (partOnly) {
    // A part is kept only of an entity of known length, and only what was
    // written: a later request asks the server for the rest. A refill that
    // wrote nothing leaves the part held before.
    if (size != 0 && fill.position_ > fill.start_) object->AddRange(fill.start_, fill.position_ - 1);
    if (size == 0 || object->GetFields().ranges.empty()) {
      RemoveObject(state, object);
      return false;
    }
  } else {
    if (size == 0 && fill.start_ == 0) {
      size = fill.position_;
      object->SetSize(size);
    }
    const bool shortBody = fill.expectedEnd_ != 0 && fill.position_ < fill.expectedEnd_;
    if (shortBody || size == 0) {
      RemoveObject(state, object);
      return false;
    }
    if (state.tier == CacheTier::RAM && !object->HoldsAnyRange()) {
      // Whole now, and read by no one yet: its last chunk keeps only its
      // bytes, and the tier counts them.
      object->TrimLastChunk(size);
      const uint64_t charge = WholeCharge(state, object->Key(), size);
      if (charge < object->accounted) {
        state.used -= object->accounted - charge;
        object->accounted = charge;
      }
    }
    if (fill.position_ > fill.start_) object->AddRange(fill.start_, fill.position_ - 1);
  }
  if (state.tier == CacheTier::Disk) {
    std::shared_ptr<CacheObject> committed = object;
    const bool queued = writer_->QueueCommit(committed, [this, committed](bool written) {
      {
        std::lock_guard diskLock(disk_.mutex);
        if (committed->linked && written) committed->persisted = true;
      }
      writer_->MarkIndexChanged();
    });
    if (!queued) {
      // Never made durable, so never kept: the next start would not find
      // it whole.
      RemoveObject(state, object);
      return false;
    }
  }
  return true;
}

void ProxyCache::Clear(int tier) {
  for (TierState* state : {&ram_, &disk_}) {
    if ((tier == 1 && state != &ram_) || (tier == 2 && state != &disk_)) continue;
    std::lock_guard lock(state->mutex);
    while (!state->usage.empty()) {
      std::shared_ptr<CacheObject> front = state->usage.front();
      RemoveObject(*state, front);
    }
  }
}

void ProxyCache::Remove(std::string_view key) {
  for (TierState* state : {&ram_, &disk_}) {
    std::lock_guard lock(state->mutex);
    auto found = state->index.find(key);
    if (found == state->index.end()) continue;
    std::shared_ptr<CacheObject> object = found->second;
    RemoveObject(*state, object);
  }
}

void ProxyCache::RemoveServerEntries(std::string_view siteName) {
  const std::string prefix = "<RProxy:" + std::string(siteName) + ">";
  for (TierState* state : {&ram_, &disk_}) {
    std::lock_guard lock(state->mutex);
    std::vector<std::shared_ptr<CacheObject>> doomed;
    for (const auto& [key, object] : state->index) {
      if (key.compare(0, prefix.size(), prefix) == 0) doomed.push_back(object);
    }
    for (const auto& object : doomed) RemoveObject(*state, object);
  }
}

void ProxyCache::SetSizeLimits(uint64_t ramLimit, uint64_t diskLimit) {
  enabled_.store(ramLimit > 0 || diskLimit > 0, std::memory_order_relaxed);
  for (auto [state, limit] : {std::pair{&ram_, ramLimit}, std::pair{&disk_, diskLimit}}) {
    std::lock_guard lock(state->mutex);
    state->limit = limit;
    if (limit == 0) {
      while (!state->usage.empty()) {
        std::shared_ptr<CacheObject> front = state->usage.front();
        RemoveObject(*state, front);
      }
    } else {
      EvictUntil(*state, 0);
    }
  }
}

void ProxyCache::SetMaxObjectSizes(uint64_t ramLargest, uint64_t diskLargest) {
  {
    std::lock_guard lock(ram_.mutex);
    ram_.largest = ramLargest;
  }
  std::lock_guard lock(disk_.mutex);
  disk_.largest = diskLargest;
}

void ProxyCache::GetLimits(uint64_t& ramLimit, uint64_t& diskLimit, uint64_t& ramLargest,
                           uint64_t& diskLargest) const {
  {
    std::lock_guard lock(ram_.mutex);
    ramLimit = ram_.limit;
    ramLargest = ram_.largest;
  }
  std::lock_guard lock(disk_.mutex);
  diskLimit = disk_.limit;
  diskLargest = disk_.largest;
}

uint64_t ProxyCache::GetRAMUsed() const {
  std::lock_guard lock(ram_.mutex);
  return ram_.used;
}

uint64_t ProxyCache::GetDiskUsed() const {
  std::lock_guard lock(disk_.mutex);
  return disk_.used;
}

// ---- frequency types ----

void ProxyCache::SetOverrideServerFrequency(bool value) {
  overrideServerFrequency_.store(value, std::memory_order_relaxed);
}

bool ProxyCache::GetOverrideServerFrequency() const {
  return overrideServerFrequency_.load(std::memory_order_relaxed);
}

void ProxyCache::SetFrequencyTypes(std::vector<std::string> entries) {
  std::lock_guard lock(frequency_);
  // The memo answers for the table it was made from: a change is seen by
  // the next request.
  frequencyTypes_ = std::move(entries);
  frequencyMemo_.clear();
}

std::vector<std::string> ProxyCache::GetFrequencyTypes() const {
  std::lock_guard lock(frequency_);
  return frequencyTypes_;
}

std::string ProxyCache::GetFrequencyLevel(std::string_view extension) {
  std::lock_guard lock(frequency_);
  auto found = frequencyMemo_.find(extension);
  if (found != frequencyMemo_.end()) return found->second;
  std::string level = FindFrequencyLevel(extension, frequencyTypes_);
  if (frequencyMemo_.size() >= kMemoCap) frequencyMemo_.clear();
  frequencyMemo_.emplace(std::string(extension), level);
  return level;
}

// ---- disk tier ----

std::string ProxyCache::GetDiskFolder() const {
  std::lock_guard lock(disk_.mutex);
  return folder_;
}

void ProxyCache::SetIndexPeriod(uint64_t milliseconds) { writer_->SetIndexPeriod(milliseconds); }

void ProxyCache::FlushDisk() {
  // Leftovers go a batch a turn: their removal, once under way, is waited
  // for whole.
  writer_->Flush();
  for (;;) {
    {
      std::lock_guard lock(disk_.mutex);
      if (!removingLeftovers_ || leftoversHeld_) return;
    }
    writer_->Flush();
  }
}

void ProxyCache::SetDiskFolder(const std::string& folder) {
  std::string oldFolder;
  std::vector<std::string> oldKeys;
  // Commits still on their way are written first, so the old folder's
  // index lists them.
  writer_->Flush();
  {
    std::lock_guard lock(disk_.mutex);
    if (folder == folder_) return;
    oldFolder = folder_;
    for (const auto& [key, object] : disk_.index) {
      if (object->persisted) oldKeys.push_back(key);
    }
    // The old folder's objects are let go, their files left for that
    // folder's next opening.
    for (const auto& object : disk_.usage) object->linked = false;
    disk_.index.clear();
    disk_.usage.clear();
    disk_.used = 0;
    folder_ = folder;
    // Leftovers not yet deleted wait for that folder's next opening.
    leftovers_.clear();
    removingLeftovers_ = false;
  }
  if (!oldFolder.empty()) {
    const std::string path = JoinFilePath(oldFolder, kCacheIndexFileName);
    writer_->QueueJob([path, text = FormatIndex(oldKeys), write = !oldKeys.empty() || CacheFileLength(path)] {
      if (write) WriteCacheFileAtomically(path, text);
    });
    writer_->Flush();
  }
  LoadIndex(folder);
}

void ProxyCache::LoadIndex(const std::string& folder) {
  if (folder.empty()) return;
  std::optional<std::string> indexText = ReadCacheFile(JoinFilePath(folder, kCacheIndexFileName));
  std::vector<std::shared_ptr<CacheObject>> loaded;
  for (const std::string& key : ParseIndex(indexText.value_or(""))) {
    const std::string filePath = JoinFilePath(folder, CacheFileName(key));
    std::optional<std::string> text = ReadCacheFile(filePath + ".ini");
    std::optional<DiskObjectAttributes> attributes = text ? ParseAttributes(*text) : std::nullopt;
    if (!attributes) continue;
    // A body shorter than its held ranges was cut off: the object goes.
    uint64_t needed = 0;
    for (const auto& [first, last] : attributes->ranges) needed = std::max(needed, last + 1);
    std::optional<uint64_t> length = CacheFileLength(filePath + ".kycache");
    if (!length || *length < needed) continue;
    auto object = NewCacheObject(CacheTier::Disk, key, filePath, attributes->expireTime, attributes->size);
    object->SetFields(CacheObject::Fields{attributes->size, attributes->modifiedTime, attributes->writeTime,
                                          attributes->expireTime,
                                          CacheResponseInfo{attributes->header, attributes->relativePath,
                                                            attributes->status},
                                          attributes->ranges});
    loaded.push_back(std::move(object));
  }
  std::lock_guard lock(disk_.mutex);
  if (folder_ != folder) return;
  std::set<std::string> keep{std::string(kCacheIndexFileName)};
  for (auto& object : loaded) {
    if (!UsableKey(object->Key()) || disk_.index.count(object->Key()) != 0) continue;
    object->linked = true;
    object->persisted = true;
    object->accounted = object->GetSize();
    disk_.used += object->accounted;
    disk_.index.emplace(object->Key(), object);
    object->usage = disk_.usage.insert(disk_.usage.end(), object);
    const std::string name = CacheFileName(object->Key());
    keep.insert(name + ".kycache");
    keep.insert(name + ".ini");
  }
  EvictUntil(disk_, 0);
  // Listed under the lock: no fill makes a file of ours meanwhile, and
  // none does until they are deleted.
  leftovers_ = ListUnlistedCacheFiles(folder, keep);
  removingLeftovers_ = !leftovers_.empty();
  QueueLeftoverRemoval();
  writer_->MarkIndexChanged();
}

void ProxyCache::HoldLeftoverRemoval(bool hold) {
  std::lock_guard lock(disk_.mutex);
  leftoversHeld_ = hold;
  QueueLeftoverRemoval();
}

void ProxyCache::QueueLeftoverRemoval() {
  if (leftoversHeld_ || leftoverBatchQueued_ || leftovers_.empty()) return;
  // A batch at a time, one queued at most: commits queued meanwhile wait
  // for one batch, not for all of them, and a stop for the batch under way
  // only.
  const size_t count = std::min(leftovers_.size(), kLeftoverBatch);
  std::vector<std::string> batch(std::make_move_iterator(leftovers_.end() - static_cast<std::ptrdiff_t>(count)),
                                 std::make_move_iterator(leftovers_.end()));
  leftovers_.resize(leftovers_.size() - count);
  leftoverBatchQueued_ = true;
  writer_->QueueJob([this, folder = folder_, batch = std::move(batch)] {
    RemoveCacheFiles(folder, batch);
    std::lock_guard lock(disk_.mutex);
    leftoverBatchQueued_ = false;
    if (folder_ == folder && leftovers_.empty()) removingLeftovers_ = false;
    // The rest of them, or those of a folder opened meanwhile.
    QueueLeftoverRemoval();
  });
}

bool ProxyCache::SaveIndex() {
  std::string folder;
  std::vector<std::string> keys;
  {
    std::lock_guard lock(disk_.mutex);
    folder = folder_;
    for (const auto& [key, object] : disk_.index) {
      if (object->persisted) keys.push_back(key);
    }
  }
  if (folder.empty()) return true;
  const std::string path = JoinFilePath(folder, kCacheIndexFileName);
  // Nothing to list and nothing listed: the folder need not exist.
  if (keys.empty() && !CacheFileLength(path)) return true;
  return EnsureCacheFolder(folder) && WriteCacheFileAtomically(path, FormatIndex(keys));
}

// ---- display ----

cacheDisplayData ProxyCache::Snapshot(const TierState& state) const {
  cacheDisplayData data;
  {
    std::lock_guard lock(state.mutex);
    data.entries.reserve(std::min<size_t>(state.index.size(), kMaxDisplayEntries));
    for (const auto& [key, object] : state.index) {
      if (data.entries.size() >= static_cast<size_t>(kMaxDisplayEntries)) break;
      data.entries.push_back({object->GetHitCount(), static_cast<int64_t>(object->GetSize()), key});
    }
    data.tierBytes = static_cast<int64_t>(state.used);
  }
  data.hitRate = GetHitRate();
  return data;
}

cacheDisplayData ProxyCache::SnapshotRAM() const { return Snapshot(ram_); }
cacheDisplayData ProxyCache::SnapshotDisk() const { return Snapshot(disk_); }

void ProxyCache::GetDisplayList(TStringList& rows, std::string& hitRateText, std::string& totalSizeText) const {
  const cacheDisplayData memory = SnapshotRAM();
  const cacheDisplayData disk = SnapshotDisk();
  for (const auto& [snapshot, tierName] : {std::pair{&memory, "RAM"}, std::pair{&disk, "DISK"}}) {
    for (auto it = snapshot->entries.rbegin(); it != snapshot->entries.rend(); ++it) {
      rows.Add(ToCommaText({it->key, FormatByteSize(it->size, false), std::to_string(it->hitCount), tierName}));
    }
  }
  hitRateText = FloatToStr(std::trunc(static_cast<double>(disk.hitRate) * 100.0) * 0.01) + "%";
  totalSizeText = FormatByteSize(disk.tierBytes, false);
}

}  // namespace ky
