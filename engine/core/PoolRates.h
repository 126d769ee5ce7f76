// The release-rate window that sizes every per-listener pool: releases are
// counted per window of about a second, and the last completed window's
// count sets the pool's target size.
#pragma once

#include <cstdint>

namespace ky {

class TReleaseRate {
 public:
  explicit TReleaseRate(uint64_t nowMs) : windowStart_(nowMs) {}

  // One release at nowMs (64-bit milliseconds, no wrap).
  void Count(uint64_t nowMs) {
    if (nowMs > windowStart_ + 1000) {
      lastRate_ = currentCount_;
      currentCount_ = 0;
      windowStart_ = nowMs;
    }
    ++currentCount_;
  }
  // Releases in the last completed window; stays as it is while nothing
  // is released.
  uint32_t LastRate() const { return lastRate_; }

 private:
  uint64_t windowStart_;
  uint32_t lastRate_ = 0;
  uint32_t currentCount_ = 0;
};

}  // namespace ky
