// The worker-thread pool of one listener: picks the worker for each new
// connection, grows when every worker is full, and shrinks towards a target
// size that follows the rate at which connections end. It also sends the
// once-a-second msgWorkerTick to busy workers. Used only from its listener
// thread; takes no lock.
//
// Worker: a class with Start() (running its loop; false when it could not),
// IsTerminated(),
// PostLoopMessage() and a destructor that ends and joins the thread
// (TWorkerThread<...> of WorkerThread.h). Both proxies instantiate this
// template with their worker class.
#pragma once

#include "engine/server/PoolRates.h"
#include "engine/server/ThreadMessages.h"

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace ky {

// The processors this process may run on (taskset, cgroup cpusets), not all
// the machine has: the worker pool's target starts there.
inline unsigned UsableProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

template <class Worker>
class TWorkerThreadManager {
 public:
  // Creates a worker that is not started yet.
  using Factory = std::function<std::unique_ptr<Worker>()>;

  struct Entry {
    std::unique_ptr<Worker> worker;
    uint32_t connectionCount = 0;  // handed to the worker and not yet released
  };

  // processorCount 0: the machine's. clientsPerThread 0 or less: a worker
  // is never full.
  TWorkerThreadManager(Factory factory, int32_t clientsPerThread, int32_t maxThreadsPooled,
                       uint32_t processorCount = 0, uint64_t nowMs = MonotonicMs())
      : factory_(std::move(factory)),
        rate_(nowMs),
        clientsPerThread_(clientsPerThread),
        maxThreadsPooled_(maxThreadsPooled) {
    processorCount_ = processorCount != 0 ? processorCount : UsableProcessorCount();
    // Until the first adjustment the pool keeps one worker per processor.
    targetSize_ = processorCount_;
    StartInitialWorkers();
  }
  ~TWorkerThreadManager() { StopAllWorkers(); }
  TWorkerThreadManager(const TWorkerThreadManager&) = delete;
  TWorkerThreadManager& operator=(const TWorkerThreadManager&) = delete;

  // The worker for a new connection: the live one with the fewest
  // connections (the first on a tie), or a new one when all are full;
  // nullptr when a new one was needed and could not start (the process is
  // out of descriptors or threads).
  Worker* GetThread() {
    Entry* chosen = nullptr;
    for (Entry& entry : entries_) {
      if (entry.worker->IsTerminated()) continue;
      if (chosen == nullptr || entry.connectionCount < chosen->connectionCount) chosen = &entry;
    }
    if (chosen == nullptr ||
        (clientsPerThread_ > 0 && chosen->connectionCount >= static_cast<uint32_t>(clientsPerThread_)))
      chosen = AddWorker();
    if (chosen == nullptr) return nullptr;
    ++chosen->connectionCount;
    return chosen->worker.get();
  }

  // A connection of worker came back.
  void ReleaseThread(Worker* worker, uint64_t nowMs = MonotonicMs()) {
    rate_.Count(nowMs);
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].worker.get() != worker) continue;
      if (entries_[i].connectionCount > 0) --entries_[i].connectionCount;
      if (targetSize_ < entries_.size() && entries_[i].connectionCount == 0) DeleteEntry(i);
      return;
    }
  }

  // Once a second: new target from the last release rate; busy workers get
  // msgWorkerTick, idle ones go while the pool is above its target.
  void AdjustPool(uint64_t nowMs = MonotonicMs()) {
    rate_.Tick(nowMs);
    targetSize_ = ComputeTarget(rate_.LastRate());
    for (size_t i = entries_.size(); i-- > 0;) {
      Entry& entry = entries_[i];
      if (entry.worker->IsTerminated()) continue;
      if (entry.connectionCount > 0) {
        entry.worker->PostLoopMessage(msgWorkerTick);
      } else if (targetSize_ < entries_.size()) {
        DeleteEntry(i);
      }
    }
  }

  uint32_t ComputeTarget(uint32_t rate) const {
    int64_t m = maxThreadsPooled_;
    int64_t target = rate > 4096 ? m : rate > 2048 ? m / 2 : rate > 1024 ? m / 4 : rate > 512 ? m / 8 : m / 16;
    if (target < static_cast<int64_t>(processorCount_)) target = processorCount_;
    return static_cast<uint32_t>(target);
  }

  // Deletes every entry, last to first (each worker ends and is joined).
  void StopAllWorkers() {
    while (!entries_.empty()) DeleteEntry(entries_.size() - 1);
  }

  const std::vector<Entry>& Entries() const { return entries_; }
  size_t Count() const { return entries_.size(); }
  uint32_t TargetSize() const { return targetSize_; }
  uint32_t ProcessorCount() const { return processorCount_; }

 private:
  void StartInitialWorkers() {
    for (uint32_t i = 0; i < processorCount_; ++i) AddWorker();
  }

  // A worker that cannot start is not kept: the next connection tries again.
  Entry* AddWorker() {
    Entry entry;
    entry.worker = factory_();
    if (!entry.worker->Start()) return nullptr;
    entries_.push_back(std::move(entry));
    return &entries_.back();
  }

  void DeleteEntry(size_t index) {
    std::unique_ptr<Worker> worker = std::move(entries_[index].worker);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
    worker.reset();  // terminate, msgQuit, join
  }

  Factory factory_;
  TReleaseRate rate_;
  uint32_t processorCount_ = 1;
  int32_t clientsPerThread_;
  int32_t maxThreadsPooled_;
  uint32_t targetSize_ = 0;
  std::vector<Entry> entries_;
};

}  // namespace ky
