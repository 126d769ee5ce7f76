// One stored answer of either tier: its key, times, size, kept status and
// header, the byte ranges of its body that are held, and the body itself
// (RAMFileCache: chunks in memory; DiskFileCache: a file of the cache
// folder). Objects are shared: the tier's index holds one reference and
// every reader or fill another, so an object taken out of its tier (cleared,
// evicted, replaced) lives on, body included, until the last user lets go.
//
// A disk object's body file is open only while someone reads or writes it:
// each reader, fill and commit of the object holds the open file (one
// descriptor however many hold it), and the last to let go closes it. An
// object that only sits in its tier holds no descriptor.
//
// Locks: the owning tier's lock guards the tier fields (linked, writing,
// accounted bytes, usage position); `fields` guards times, size, texts and
// ranges; the body has its own lock; a disk object's files are opened,
// created and deleted under its files lock. Taken in that order, never the
// other way.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/DateTime.h"
#include "platform/ReadMostlyLock.h"

namespace ky {

enum class CacheTier { RAM = 0, Disk = 1 };

// The texts kept with an answer.
struct CacheResponseInfo {
  std::string header;        // header block, lines ended by CR LF
  std::string relativePath;
  std::string status;        // "200", "404", ...
};

// Held byte ranges, inclusive, kept sorted and merged (touching runs join).
class FileCacheRanges {
 public:
  void AddRange(uint64_t first, uint64_t last);
  // Complete: one run from 0 to size - 1; never for size 0.
  bool IsComplete(uint64_t size) const;
  // The last byte of the held run that holds `start`, or none.
  std::optional<uint64_t> RunEnd(uint64_t start) const;
  const std::vector<std::pair<uint64_t, uint64_t>>& Items() const { return items_; }
  uint64_t HighestEnd() const { return items_.empty() ? 0 : items_.back().second + 1; }

 private:
  std::vector<std::pair<uint64_t, uint64_t>> items_;
};

class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle();
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

class CacheObject {
 public:
  // A disk object names its two files by `filePath` (without extension).
  CacheObject(CacheTier tier, std::string key, std::string filePath, TDateTime expiry, uint64_t size);

  CacheTier Tier() const { return tier_; }
  const std::string& Key() const { return key_; }
  const std::string& FilePath() const { return filePath_; }
  std::string BodyPath() const { return filePath_ + ".kycache"; }
  std::string AttributesPath() const { return filePath_ + ".ini"; }

  // ---- fields (their own lock) ----
  uint64_t GetSize() const;
  void SetSize(uint64_t size);
  TDateTime GetModifiedTime() const;
  void SetModifiedTime(TDateTime value);
  TDateTime GetWriteTime() const;
  // When the origin made the copy (local): set at a store, a refill and a
  // confirmation by the server. Its age, and its freshness without an
  // expiry, count from here.
  void SetWriteTime(TDateTime value);
  TDateTime GetExpireTime() const;
  void SetExpireTime(TDateTime value);
  CacheResponseInfo GetResponseInfo() const;
  // Also reads from the kept header whether the copy must always be
  // confirmed by the server before it answers (RequiresValidation).
  void SetResponseInfo(CacheResponseInfo info);
  // What a lookup asks.
  struct Freshness {
    int64_t writtenUnixMs = 0;
    bool expirySet = false;
    int64_t expiryUnixMs = 0;  // the expiry as a moment (0 when not set)
    uint64_t size = 0;
    bool complete = false;
    bool alwaysVerify = false;  // never fresh (RequiresValidation)
  };
  // What an answer from the object reads, together. `prepared` is the
  // header block its first whole answer prepared for the next (see
  // SetPreparedHead), null until then; `generation` names the fields it
  // was read with.
  struct AnswerFacts {
    uint64_t size = 0;
    TDateTime modified = 0;
    int64_t writtenUnixMs = 0;  // the copy's age counts from here
    std::shared_ptr<const CacheResponseInfo> info;
    std::shared_ptr<const std::string> prepared;
    uint64_t generation = 0;
  };
  AnswerFacts GetAnswerFacts() const;
  // A lookup's facts and the answer's, read together: a hit reads the
  // fields once.
  struct HitFacts {
    Freshness freshness;
    AnswerFacts answer;
  };
  HitFacts GetHitFacts() const;
  // Keeps a block built from the facts of `generation`; dropped when the
  // size or the kept texts changed meanwhile (and whenever they change).
  void SetPreparedHead(uint64_t generation, std::shared_ptr<const std::string> block);
  void AddRange(uint64_t first, uint64_t last);
  bool IsComplete() const;
  bool HoldsAnyRange() const;
  std::optional<uint64_t> RunEnd(uint64_t start) const;
  // Everything the attributes file keeps, read together.
  struct Fields {
    uint64_t size = 0;
    TDateTime modified = 0, written = 0, expiry = 0;
    CacheResponseInfo info;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
  };
  Fields GetFields() const;
  void SetFields(const Fields& fields);

  int64_t GetHitCount() const { return hits_.load(std::memory_order_relaxed); }
  void CountHit() { hits_.fetch_add(1, std::memory_order_relaxed); }

  // ---- body ----
  // Memory: writes into the chunks (false when the bytes cannot be held).
  // Disk: writes through `file`, the open body file.
  bool WriteBody(uint64_t offset, const char* data, size_t length, const FileHandle* file);
  // Copies held bytes only (a disk object's through `file`); a short count
  // at the end of the held run.
  size_t ReadBody(uint64_t offset, char* destination, size_t length, const FileHandle* file) const;
  // Memory: the bytes the chunks take to hold a body up to `end`.
  uint64_t ChunkBytesFor(uint64_t end) const;
  // Memory, for a whole body of `size` bytes of which no reader has seen a
  // byte yet: the last chunk shrinks to what it holds, so a short body of
  // unknown length takes its bytes, not a whole chunk.
  void TrimLastChunk(uint64_t size);
  // Memory: the held bytes from `offset` in place, at most `length`, up to
  // the end of their chunk (empty for a disk object or bytes not held).
  // Held bytes never change and chunks live as long as the object, so the
  // view holds while the caller keeps a reference.
  std::string_view HeldBytes(uint64_t offset, size_t length) const;
  // Disk: the open body file, shared with whoever holds it open already
  // (created empty with `create`). Null, with the errno in `error`, when it
  // cannot be opened: ENOENT once the files were deleted, EMFILE or ENFILE
  // when no descriptor is left.
  std::shared_ptr<FileHandle> OpenBodyFile(bool create, int& error);
  // Disk: deletes both files (attributes first) and refuses any later
  // write of them.
  void DeleteFiles();
  // Disk: writes the attributes file unless the files were deleted; true
  // when it was written.
  bool WriteAttributes();

  // ---- the tier's fields, used only under the tier's lock ----
  bool linked = false;     // in its tier's index
  bool writing = false;    // a fill holds it
  bool persisted = false;  // disk: its attributes file describes it
  uint64_t accounted = 0;  // bytes counted in the tier's use
  // Its hit count when it last took its place at the usage order's end:
  // an object with hits since then is passed over once by eviction.
  int64_t placedHits = 0;
  std::list<std::shared_ptr<CacheObject>>::iterator usage;

 private:
  // Read by every hit, written seldom.
  const CacheTier tier_;
  const std::string key_;
  const std::string filePath_;
  // One past the end of the held run that starts at byte 0 (0: none),
  // written under `fields_` whenever the ranges change, read without it.
  std::atomic<uint64_t> heldFromZero_{0};

  // Under `fields_`: the size or the kept texts changed.
  void ChangedAnswer();
  // Under `fields_`: the held ranges changed.
  void ChangedRanges();
  // Under `fields_`: what an answer reads.
  AnswerFacts AnswerFactsHeld() const;
  mutable ReadMostlyLock fields_;
  uint64_t size_;
  TDateTime modified_ = 0;
  TDateTime written_;
  int64_t writtenUnixMs_;
  TDateTime expiry_;
  int64_t expiryUnixMs_ = 0;
  bool alwaysVerify_ = false;
  std::shared_ptr<const CacheResponseInfo> info_;
  std::shared_ptr<const std::string> prepared_;
  uint64_t generation_ = 0;
  FileCacheRanges ranges_;

  std::atomic<int64_t> hits_{0};

  // Memory body: one chunk of the announced size, or 64 KiB chunks when
  // the size is not known.
  mutable std::shared_mutex body_;
  uint64_t chunkSize_;
  std::vector<std::unique_ptr<char[]>> chunks_;

  // Disk body and files.
  mutable std::mutex files_;
  bool filesDeleted_ = false;
  std::weak_ptr<FileHandle> bodyFile_;
};

}  // namespace ky
