/*
 * Prints a line when its interval has passed and counts it otherwise, using two relaxed atomics
 * and no lock.
 */
#include "platform/ThrottledLog.h"

#include <cstdio>

namespace ky {

bool ThrottledLog::Write(std::string_view line, uint64_t nowMs) {
  // After a line written at 5000, 5999 is counted and 6000 is written.
  uint64_t due = nextDueMs_.load(std::memory_order_relaxed);
  // Of two threads that find it due, one writes.
  if (nowMs < due || !nextDueMs_.compare_exchange_strong(due, nowMs + kIntervalMs, std::memory_order_relaxed)) {
    leftOut_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  // Reads and zeroes in one step, so no concurrent count is lost.
  const uint64_t leftOut = leftOut_.exchange(0, std::memory_order_relaxed);
  if (leftOut == 0) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  } else {
    std::fprintf(stderr, "%.*s (%llu more like it not shown)\n", static_cast<int>(line.size()), line.data(),
                 static_cast<unsigned long long>(leftOut));
  }
  return true;
}

}  // namespace ky
