#include "engine/cache/DiskCacheWriter.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "platform/DateTime.h"

namespace ky {

DiskCacheWriter::DiskCacheWriter(std::function<bool()> saveIndex) : saveIndex_(std::move(saveIndex)) {
  lastIndexSaveMs_ = NowMonotonicMs();
  Start();
}

DiskCacheWriter::~DiskCacheWriter() {
  Terminate();
  WaitFor();
}

bool DiskCacheWriter::QueueCommit(std::shared_ptr<CacheObject> object, std::function<void(bool)> done) {
  {
    std::lock_guard lock(mutex_);
    if (queuedCommits_.load(std::memory_order_relaxed) >= kMaxQueuedCommits) return false;
    queuedCommits_.fetch_add(1, std::memory_order_relaxed);
    jobs_.push_back([this, object = std::move(object), done = std::move(done)] {
      queuedCommits_.fetch_sub(1, std::memory_order_relaxed);
      // The body is synced through a descriptor of its own: the queue holds
      // none. An object deleted meanwhile has no file to sync nor
      // attributes to write.
      int error = 0;
      bool written = false;
      if (std::shared_ptr<FileHandle> file = object->OpenBodyFile(false, error)) {
        written = ::fdatasync(file->fd()) == 0 && object->WriteAttributes();
      }
      done(written);
    });
  }
  wake_.notify_one();
  return true;
}

void DiskCacheWriter::QueueJob(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void DiskCacheWriter::MarkIndexChanged() {
  std::lock_guard lock(mutex_);
  indexChanged_ = true;
}

void DiskCacheWriter::SetIndexPeriod(uint64_t milliseconds) {
  {
    std::lock_guard lock(mutex_);
    indexPeriodMs_ = milliseconds;
  }
  wake_.notify_one();
}

void DiskCacheWriter::Flush() {
  std::unique_lock lock(mutex_);
  const uint64_t ticket = ++flushAsked_;
  wake_.notify_one();
  idle_.wait(lock, [&] { return flushAnswered_ >= ticket || !Running(); });
}

void DiskCacheWriter::Terminate() {
  {
    std::lock_guard lock(mutex_);
    Thread::Terminate();
  }
  wake_.notify_one();
}

void DiskCacheWriter::RunOneTurn(std::unique_lock<std::mutex>& lock) {
  // Only the jobs queued so far: a steady stream of commits must not keep
  // the index from being written. The flushes asked so far wait for no
  // job queued after them.
  std::deque<std::function<void()>> turn;
  turn.swap(jobs_);
  const uint64_t asked = flushAsked_;
  lock.unlock();
  for (std::function<void()>& job : turn) {
    try {
      job();
    } catch (const std::exception&) {
      // A job that fails leaves its files as they were; the next ones run.
    }
  }
  turn.clear();
  lock.lock();
  const uint64_t now = NowMonotonicMs();
  if (indexChanged_ && (now >= lastIndexSaveMs_ + indexPeriodMs_ || asked > flushAnswered_ || Terminated())) {
    indexChanged_ = false;
    lock.unlock();
    bool saved = false;
    try {
      saved = saveIndex_();
    } catch (const std::exception&) {
    }
    lock.lock();
    lastIndexSaveMs_ = NowMonotonicMs();
    // Tried again a period later (a full disk may have room by then); the
    // flush that asked for it is answered all the same.
    if (!saved) indexChanged_ = true;
  }
  if (asked > flushAnswered_) {
    flushAnswered_ = asked;
    idle_.notify_all();
  }
}

void DiskCacheWriter::Execute() {
  std::unique_lock lock(mutex_);
  while (true) {
    RunOneTurn(lock);
    if (Terminated() && jobs_.empty()) break;
    const uint64_t wait = indexChanged_ ? std::max<uint64_t>(1, std::min<uint64_t>(indexPeriodMs_, 1000)) : 1000;
    wake_.wait_for(lock, std::chrono::milliseconds(wait),
                   [&] { return !jobs_.empty() || Terminated() || flushAsked_ > flushAnswered_; });
  }
  idle_.notify_all();
}

}  // namespace ky
