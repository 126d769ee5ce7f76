// An immutable value that readers on the request path take without waiting
// for its writers' work, and that writers replace whole. Writers serialise
// among themselves with the owner's lock and build the new value outside
// this object; the guard below is held only to copy or swap one pointer.
// A reader keeps the value it took alive for as long as it holds it,
// however often it is replaced meanwhile.
//
// The guard is a spin flag rather than std::atomic<std::shared_ptr>: the
// same cost (libstdc++ guards that pointer with a lock bit too), but
// visible to ThreadSanitizer.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace ky {

template <class T>
class AtomicSnapshot {
 public:
  AtomicSnapshot() : value_(std::make_shared<const T>()) {}
  explicit AtomicSnapshot(std::shared_ptr<const T> initial) : value_(std::move(initial)) {}
  AtomicSnapshot(const AtomicSnapshot&) = delete;
  AtomicSnapshot& operator=(const AtomicSnapshot&) = delete;

  std::shared_ptr<const T> Load() const {
    Guard guard(busy_);
    return value_;
  }
  void Store(std::shared_ptr<const T> value) {
    {
      Guard guard(busy_);
      value_.swap(value);
    }
    // The old value is released here, outside the guard.
  }
  void Store(T value) { Store(std::make_shared<const T>(std::move(value))); }

 private:
  class Guard {
   public:
    explicit Guard(std::atomic_flag& flag) : flag_(flag) {
      while (flag_.test_and_set(std::memory_order_acquire)) {
        while (flag_.test(std::memory_order_relaxed)) {
        }
      }
    }
    ~Guard() { flag_.clear(std::memory_order_release); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    std::atomic_flag& flag_;
  };

  mutable std::atomic_flag busy_ = ATOMIC_FLAG_INIT;
  std::shared_ptr<const T> value_;
};

}  // namespace ky
