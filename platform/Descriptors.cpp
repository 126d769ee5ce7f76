/*
 * Raises and reads the process's soft RLIMIT_NOFILE and keeps every successful reading in one
 * relaxed atomic, so that later queries answer from memory. A failed getrlimit reports 0 and
 * leaves the kept value as it was.
 */
#include "platform/Descriptors.h"

#include <sys/resource.h>

#include <atomic>
#include <cerrno>

namespace ky {

namespace {

// The soft limit last read; 0 until then.
std::atomic<uint64_t> gLimit{0};

uint64_t KeepLimit(const rlimit& limit) {
  const uint64_t soft = limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(limit.rlim_cur);
  gLimit.store(soft, std::memory_order_relaxed);
  return soft;
}

}  // namespace

bool IsDescriptorShortage(int error) { return error == EMFILE || error == ENFILE; }

uint64_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // When the raise is refused, `limit` still holds what was read, so the unchanged soft limit is
    // kept and returned.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return KeepLimit(limit);
}

uint64_t DescriptorLimit() {
  const uint64_t known = gLimit.load(std::memory_order_relaxed);
  return known != 0 ? known : ReadDescriptorLimit();
}

uint64_t ReadDescriptorLimit() {
  rlimit limit{};
  return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? KeepLimit(limit) : 0;
}

}  // namespace ky
