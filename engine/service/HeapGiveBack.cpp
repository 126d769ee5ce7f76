/*
 * Returns free heap memory to the system once use has moved a lot and stopped growing. Tick
 * compares each measurement with the extremes since the last trim; a trim after a burst opens a
 * window of kSettleTicks ticks with a lower threshold.
 */
#include "engine/service/HeapGiveBack.h"

#include <malloc.h>
#include <sched.h>

#include <algorithm>

namespace ky {

THeapGiveBack::HeapState THeapGiveBack::Measure() {
  // Mapped blocks count as in use but never as free, since freeing one unmaps it.
  const struct mallinfo2 info = ::mallinfo2();
  return {info.uordblks + info.hblkhd, info.fordblks};
}

bool THeapGiveBack::Tick(HeapState heap) {
  if (!started_) {
    started_ = true;
    lastInUse_ = highest_ = lowest_ = heap.inUse;
    return false;
  }
  const bool quiet = heap.inUse <= lastInUse_;
  const bool fellSinceGiveBack = justGaveBack_ && heap.inUse < lastInUse_;
  justGaveBack_ = false;
  lastInUse_ = heap.inUse;
  // Including the current value keeps the subtractions below from going under zero.
  highest_ = std::max(highest_, heap.inUse);
  lowest_ = std::min(lowest_, heap.inUse);
  const bool burst = highest_ - heap.inUse >= kBurstBytes || heap.inUse - lowest_ >= kBurstBytes;
  const bool settling = settleTicks_ > 0 && (highest_ - heap.inUse >= kSettleBytes || fellSinceGiveBack);
  if (settleTicks_ > 0) --settleTicks_;
  if (!quiet || !(burst || settling) || heap.freeBytes < (burst ? kBurstBytes : kSettleBytes)) return false;
  if (beforeGiveBack_) beforeGiveBack_();
  ::malloc_trim(0);
  justGaveBack_ = true;
  // Only a burst reopens the window, so settling trims cannot prolong it.
  if (burst) settleTicks_ = kSettleTicks;
  highest_ = lowest_ = heap.inUse;
  return true;
}

int THeapGiveBack::ArenaCount() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  const int count = ::sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 0;
  return std::max(count, kFewestArenas);
}

void THeapGiveBack::SetAllocatorPolicy() {
  ::mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
  ::mallopt(M_MMAP_THRESHOLD, kMapThresholdBytes);
  ::mallopt(M_ARENA_MAX, ArenaCount());
}

}  // namespace ky
