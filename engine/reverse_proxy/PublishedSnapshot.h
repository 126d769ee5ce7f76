// An immutable value that the administration side replaces now and then and
// request threads read all the time.
//
// Each thread keeps the last snapshot it saw of each cell, with the cell's
// version at that time. A read compares one atomic version number and, when
// nothing was published since, uses its own copy: no lock, no shared
// reference count touched, so readers never contend. Only the first read
// after a publish takes the cell's mutex, once per thread.
//
// (std::atomic<std::shared_ptr> of libstdc++ 12 unlocks a load with a relaxed
// store, which leaves the reader's access unordered with the next store.)
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace ky {

template <class T>
class PublishedSnapshot {
 public:
  explicit PublishedSnapshot(std::shared_ptr<const T> initial) : current_(std::move(initial)) {}
  PublishedSnapshot(const PublishedSnapshot&) = delete;
  PublishedSnapshot& operator=(const PublishedSnapshot&) = delete;

  void Publish(std::shared_ptr<const T> next) {
    std::lock_guard lock(mutex_);
    current_ = std::move(next);
    version_.store(version_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }

  // A reference of one's own to the current value (takes the mutex).
  std::shared_ptr<const T> Load() const {
    std::lock_guard lock(mutex_);
    return current_;
  }

  // Calls f(const T&) with the current value, without a lock in the common
  // case. The value stays alive and unchanged for the whole call, also when
  // f reads this or another cell again.
  template <class F>
  decltype(auto) Visit(F&& f) const {
    Slots& slots = ThreadSlots();
    uint64_t version = version_.load(std::memory_order_acquire);
    Slot* slot = slots.Find(serial_);
    if (slot != nullptr && slot->version == version) {
      Pin pin(*slot);
      return std::forward<F>(f)(*slot->value);
    }
    // A pinned slot is in use further up this thread's stack: leave it be.
    if (slot == nullptr) {
      slot = slots.Victim();
    } else if (slot->pins != 0) {
      slot = nullptr;
    }
    std::shared_ptr<const T> fresh;
    {
      std::lock_guard lock(mutex_);
      fresh = current_;
      version = version_.load(std::memory_order_relaxed);
    }
    if (slot == nullptr) return std::forward<F>(f)(*fresh);
    slot->serial = serial_;
    slot->version = version;
    slot->value = std::move(fresh);
    Pin pin(*slot);
    return std::forward<F>(f)(*slot->value);
  }

 private:
  struct Slot {
    uint64_t serial = 0;  // of the cell; 0 = free
    uint64_t version = 0;
    std::shared_ptr<const T> value;
    unsigned pins = 0;
  };
  struct Pin {
    explicit Pin(Slot& s) : slot(s) { ++slot.pins; }
    ~Pin() { --slot.pins; }
    Slot& slot;
  };
  // A few cells per thread (one per site in practice); more only cost a
  // locked read now and then.
  struct Slots {
    std::array<Slot, 8> slots;
    size_t next = 0;

    Slot* Find(uint64_t serial) {
      for (Slot& slot : slots) {
        if (slot.serial == serial) return &slot;
      }
      return nullptr;
    }
    Slot* Victim() {
      for (size_t i = 0; i < slots.size(); ++i) {
        Slot& slot = slots[(next + i) % slots.size()];
        if (slot.pins == 0) {
          next = (next + i + 1) % slots.size();
          return &slot;
        }
      }
      return nullptr;
    }
  };

  static Slots& ThreadSlots() {
    thread_local Slots slots;
    return slots;
  }
  static uint64_t NextSerial() {
    static std::atomic<uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
  }

  const uint64_t serial_ = NextSerial();  // never reused, so a dead cell's slot never matches
  mutable std::mutex mutex_;
  std::shared_ptr<const T> current_;
  std::atomic<uint64_t> version_{0};
};

}  // namespace ky
