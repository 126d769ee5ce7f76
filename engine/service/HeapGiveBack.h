// Memory freed after a burst of connections stays with the allocator for
// reuse: after ten thousand keep-alive clients have gone, hundreds of
// megabytes would stay resident for nothing, and while they idle, the
// buffers of their requests leave holes between the objects that stay.
// Once a second the service thread asks; at the first tick on which the
// memory in use did not grow, after it had grown or fallen by a burst's
// worth since the last give-back, the free pages go back to the system. A
// steady load, whose use only wavers, is never trimmed. For a few seconds
// after a burst's give-back a smaller fall is given back too: the pools
// shrink to their quiet size a second or two after the clients have gone.
//
// Before each give-back the program frees what it keeps for reuse (spare
// nodes, tables and queues grown for the burst): a few thousand small
// blocks allocated all through a burst keep thousands of otherwise free
// pages resident. What the threads free at that request comes a moment
// later, so the tick after a give-back gives back any fall.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

namespace ky {

class THeapGiveBack {
 public:
  // A smaller change is left alone: trimming walks every arena under its
  // lock, and the pages come back at the next burst.
  static constexpr size_t kBurstBytes = size_t{8} << 20;
  // After a burst's give-back: for this many ticks, a fall of kSettleBytes
  // is given back as well.
  static constexpr int kSettleTicks = 10;
  static constexpr size_t kSettleBytes = size_t{1} << 20;

  struct HeapState {
    size_t inUse = 0;      // bytes the program holds
    size_t freeBytes = 0;  // free bytes the allocator keeps
  };

  // beforeGiveBack: run before each give-back (may be empty).
  explicit THeapGiveBack(std::function<void()> beforeGiveBack = {}) : beforeGiveBack_(std::move(beforeGiveBack)) {}

  // Once a second with the heap's state now. True when it gave memory back.
  bool Tick(HeapState heap);
  bool Tick() { return Tick(Measure()); }
  static HeapState Measure();

  // Set once at start, before the threads: the free top of every thread's
  // heap goes back to the system once it passes kTrimThresholdBytes. The
  // allocator's own threshold grows with the largest block freed (to tens
  // of megabytes), and the give-back above cannot shrink a thread's heap,
  // so each worker would keep what its busiest moment left on top.
  static constexpr int kTrimThresholdBytes = 1 << 20;
  // Blocks from this size on are mapped on their own (a fixed threshold:
  // the allocator would raise it with the trim threshold).
  static constexpr int kMapThresholdBytes = 1 << 20;
  // One heap per core the engine may run on, not the allocator's eight per
  // core: each thread that ever ran keeps its heap, and a burst of worker
  // threads left a dozen heaps with a few megabytes each (the free top of
  // a thread's heap is not handed back by a give-back). Threads beyond the
  // cores cannot allocate at the same time anyway.
  static constexpr int kFewestArenas = 2;
  static int ArenaCount();
  static void SetAllocatorPolicy();

 private:
  std::function<void()> beforeGiveBack_;
  size_t lastInUse_ = 0;
  size_t highest_ = 0;  // since the last give-back
  size_t lowest_ = 0;   // since the last give-back
  int settleTicks_ = 0;  // ticks left in which a smaller fall is given back
  bool started_ = false;
  bool justGaveBack_ = false;  // on the last tick
};

}  // namespace ky
