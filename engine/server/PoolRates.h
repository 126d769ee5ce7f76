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
  // Once a second, releases or not: a window that ended without a release
  // counts too, so that after a burst the pools shrink to their quiet size
  // instead of keeping the burst's target while nothing ends.
  void Tick(uint64_t nowMs) {
    if (nowMs <= windowStart_ + 1000) return;
    // Every release counted fell in the first second of the window (a
    // later one would have closed it): a whole second since saw none.
    lastRate_ = nowMs > windowStart_ + 2000 ? 0 : currentCount_;
    currentCount_ = 0;
    windowStart_ = nowMs;
  }
  // Releases in the last completed window.
  uint32_t LastRate() const { return lastRate_; }

 private:
  uint64_t windowStart_;
  uint32_t lastRate_ = 0;
  uint32_t currentCount_ = 0;
};

}  // namespace ky
