// A total that many threads add to all the time and that is read now and
// then (traffic totals): each thread adds to one of several slots, each on
// lines of its own, so that adding threads seldom pass a line between
// their cores. A read sums the slots.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace ky {

// Values that different cores write all the time are kept this far apart
// from each other and from what others read (two lines: the processor
// fetches lines in pairs).
inline constexpr size_t kCacheLine = 128;

class ShardedCounter {
 public:
  void Add(uint64_t count) { slots_[ThreadSlot()].value.fetch_add(count, std::memory_order_relaxed); }
  uint64_t Total() const {
    uint64_t total = 0;
    for (const Slot& slot : slots_) total += slot.value.load(std::memory_order_relaxed);
    return total;
  }

 private:
  static constexpr size_t kSlots = 16;
  struct alignas(kCacheLine) Slot {
    std::atomic<uint64_t> value{0};
  };
  // Threads take slots in turn as they first add to any counter.
  static size_t ThreadSlot() {
    static std::atomic<size_t> next{0};
    thread_local const size_t slot = next.fetch_add(1, std::memory_order_relaxed) % kSlots;
    return slot;
  }

  std::array<Slot, kSlots> slots_;
};

}  // namespace ky
