// A gate for log lines about a failure that can repeat at every request or
// accept (a full disk, no descriptor left): one line a second at most tells
// the administrator without flooding the log. Any thread may ask; of
// callers within the same second, one gets through.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/DateTime.h"

namespace ky {

class OncePerSecond {
 public:
  // True for the first call, then for the first call a second or more
  // after the last one that was let through.
  bool Due() {
    const uint64_t now = GetTickCount64() + 1;  // never 0, the "not yet" mark
    uint64_t last = last_.load(std::memory_order_relaxed);
    if (last != 0 && now - last < 1000) return false;
    return last_.compare_exchange_strong(last, now, std::memory_order_relaxed);
  }

 private:
  std::atomic<uint64_t> last_{0};
};

}  // namespace ky
