// A lock held only for a few instructions (a pointer swapped, a count
// changed), where a mutex would cost more than the wait. A waiter spins on
// plain reads, which leave the holder's cache line alone, until it is free.
// Its acquire and release are visible to ThreadSanitizer. Meets Lockable's
// lock and unlock (std::lock_guard).
#pragma once

#include <atomic>

namespace ky {

class SpinLock {
 public:
  void lock() {
    while (flag_.test_and_set(std::memory_order_acquire)) {
      while (flag_.test(std::memory_order_relaxed)) {
      }
    }
  }
  void unlock() { flag_.clear(std::memory_order_release); }

 private:
  std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};

}  // namespace ky
