// An immutable value that readers on the request path load without a lock
// and writers replace whole. Writers serialise among themselves with the
// owner's lock; a reader keeps the value it loaded alive for as long as it
// holds the pointer, however often it is replaced meanwhile.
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

  std::shared_ptr<const T> Load() const { return value_.load(std::memory_order_acquire); }
  void Store(std::shared_ptr<const T> value) { value_.store(std::move(value), std::memory_order_release); }
  void Store(T value) { Store(std::make_shared<const T>(std::move(value))); }

 private:
  std::atomic<std::shared_ptr<const T>> value_;
};

}  // namespace ky
