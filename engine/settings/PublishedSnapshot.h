// An immutable value that the administration side replaces now and then and
// request threads read all the time.
//
// Each thread keeps the last snapshot it saw of each cell, with the cell's
// version at that time. A read compares one atomic version number and, when
// nothing was published since, uses its own copy: no lock, no shared write
// (Visit) or one reference-count increment (Load), so readers never wait
// for each other. The first read after a publish, or of a cell the thread
// has not cached, takes the cell's guard just long enough to copy one
// pointer; a publisher holds it just long enough to swap one, and the old
// value is released outside it.
//
// The guard is a spin lock rather than std::atomic<std::shared_ptr>: the same
// cost (libstdc++ 12 guards that pointer with a lock bit too), but its load
// unlocks with a relaxed store, which ThreadSanitizer rightly reports; the
// spin lock's acquire and release are visible to it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/SpinLock.h"

namespace ky {

template <class T>
class PublishedSnapshot {
 public:
  PublishedSnapshot() : current_(std::make_shared<const T>()) {}
  explicit PublishedSnapshot(std::shared_ptr<const T> initial) : current_(std::move(initial)) {}
  PublishedSnapshot(const PublishedSnapshot&) = delete;
  PublishedSnapshot& operator=(const PublishedSnapshot&) = delete;

  // Writers serialise among themselves with the owner's lock.
  void Publish(std::shared_ptr<const T> next) {
    {
      std::lock_guard guard(busy_);
      current_.swap(next);
      version_.store(version_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    // `next` now holds the old value; it goes here, outside the guard.
  }
  void Publish(T value) { Publish(std::make_shared<const T>(std::move(value))); }

  // A reference of one's own to the current value, kept alive for as long as
  // the caller holds it.
  std::shared_ptr<const T> Load() const {
    Slot* slot = ThreadSlots().Find(serial_);
    if (slot != nullptr && slot->version == version_.load(std::memory_order_acquire)) return slot->value;
    return Refresh(slot);
  }

  // Calls f(const T&) with the current value, without a lock or a shared
  // write in the common case. The value stays alive and unchanged for the
  // whole call, also when f reads this or another cell again.
  template <class F>
  decltype(auto) Visit(F&& f) const {
    Slot* slot = ThreadSlots().Find(serial_);
    if (slot == nullptr || slot->version != version_.load(std::memory_order_acquire)) {
      std::shared_ptr<const T> fresh = Refresh(slot);
      if (slot == nullptr) return std::forward<F>(f)(*fresh);  // every slot is in use up the stack
    }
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
  // A few cells per thread and value type; more only cost a guarded read now
  // and then.
  struct Slots {
    std::array<Slot, 16> slots;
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
  // Reads the current value under the guard and caches it in `slot` (this
  // cell's stale slot, or a free one when null). A slot pinned further up
  // this thread's stack is left alone; `slot` is then set to null.
  std::shared_ptr<const T> Refresh(Slot*& slot) const {
    std::shared_ptr<const T> fresh;
    uint64_t version;
    {
      std::lock_guard guard(busy_);
      fresh = current_;
      version = version_.load(std::memory_order_relaxed);
    }
    if (slot == nullptr) {
      slot = ThreadSlots().Victim();
    } else if (slot->pins != 0) {
      slot = nullptr;
    }
    if (slot == nullptr) return fresh;
    slot->serial = serial_;
    slot->version = version;
    // The value this slot held before is released here, on the reading
    // thread, outside every guard.
    slot->value = fresh;
    return fresh;
  }

  static Slots& ThreadSlots() {
    thread_local Slots slots;
    return slots;
  }
  static uint64_t NextSerial() {
    static std::atomic<uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
  }

  const uint64_t serial_ = NextSerial();  // never reused, so a dead cell's slot never matches
  mutable SpinLock busy_;
  std::shared_ptr<const T> current_;
  std::atomic<uint64_t> version_{0};
};

}  // namespace ky
