// A log line that can come many times a second (an accept that finds no
// descriptor, a cache write to a full disk) goes to standard error at most
// once a second: the first of a burst is written, the rest are counted and
// the count rides on the next line written. One ThrottledLog per kind of
// line, usually a static at the place that writes it. Any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "platform/Loop.h"

namespace ky {

class ThrottledLog {
 public:
  static constexpr uint64_t kIntervalMs = 1000;

  // Writes `line` (a newline is added) unless a line of this log went out
  // less than kIntervalMs before `nowMs`; answers whether it did.
  bool Write(std::string_view line, uint64_t nowMs = MonotonicMs());

 private:
  std::atomic<uint64_t> nextDueMs_{0};
  std::atomic<uint64_t> leftOut_{0};
};

}  // namespace ky
