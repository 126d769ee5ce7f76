// The disk tier's one writer thread: every sync of a body, write of an
// attributes file and rewrite of the index runs here, in order, so no loop
// thread ever waits on the disk and a crash leaves each file either as it
// was or whole. A committed object's body is synced before its attributes
// are written; the index is rewritten when something changed, at most once
// a period, and at once on request; an index that cannot be written is
// tried again a period later. Each request to write it now (Flush) has a
// number; the writer answers every number it has seen at the end of the
// turn that follows, so no request waits for a period.
//
// Commits wait in a bounded queue: a disk syncs far fewer objects a second
// than new answers can come, and what it cannot take in time is not
// written at all (the caller keeps it off the disk). So the queue's memory
// stays small, and a stop, which finishes the queue, ends in a few seconds.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/cache/CacheObject.h"
#include "platform/Thread.h"

namespace ky {

class DiskCacheWriter : public Thread {
 public:
  // Commits waiting for their turn at most.
  static constexpr size_t kMaxQueuedCommits = 128;

  // `saveIndex` writes the index (called on this thread only): false when
  // it could not.
  explicit DiskCacheWriter(std::function<bool()> saveIndex);
  ~DiskCacheWriter() override;

  // Syncs the body (opened for it, closed after), writes the attributes,
  // then `done` (on this thread) with whether they were written. False,
  // with nothing queued, when kMaxQueuedCommits are waiting already.
  bool QueueCommit(std::shared_ptr<CacheObject> object, std::function<void(bool)> done);
  // Whether a commit queued now would be taken. Any thread.
  bool HasRoomForCommit() const {
    return queuedCommits_.load(std::memory_order_relaxed) < kMaxQueuedCommits;
  }
  // Runs a job on this thread after everything queued before it.
  void QueueJob(std::function<void()> job);
  void MarkIndexChanged();
  void SetIndexPeriod(uint64_t milliseconds);
  // Waits until everything queued before it has run and the index has
  // been rewritten (or tried) when it changed. From any thread but this one.
  void Flush();
  void Terminate() override;

 protected:
  void Execute() override;

 private:
  void RunOneTurn(std::unique_lock<std::mutex>& lock);

  std::function<bool()> saveIndex_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;
  std::atomic<size_t> queuedCommits_{0};  // taken under mutex_, given back by the job
  bool indexChanged_ = false;
  uint64_t indexPeriodMs_ = 60000;
  uint64_t lastIndexSaveMs_ = 0;
  uint64_t flushAsked_ = 0;     // the last flush's number
  uint64_t flushAnswered_ = 0;  // every flush up to this one is done
};

}  // namespace ky
