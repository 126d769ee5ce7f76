// One settings group (SettingGroups.h) as the engine holds it: an immutable
// value that the administration side replaces whole and the request path
// reads without a lock.
//
// Writers serialise on the group's own lock, copy the current value, change
// the copy and publish it; a reader takes the published value (Get, Visit)
// and never waits for a writer. A value type with a member Prepare() has it
// called on every new value before it is published, to derive what readers
// look up from what is stored.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "engine/settings/PublishedSnapshot.h"

namespace ky {

template <class T>
class SettingsGroup {
 public:
  std::shared_ptr<const T> Get() const { return cell_.Load(); }
  // Calls f(const T&) with the current value (see PublishedSnapshot::Visit).
  template <class F>
  decltype(auto) Visit(F&& f) const {
    return cell_.Visit(std::forward<F>(f));
  }
  void Set(T value) {
    std::lock_guard<std::mutex> guard(lock_);
    PublishLocked(std::move(value));
  }
  // change(T&) edits a copy of the current value, which is then published;
  // no other writer comes in between.
  template <class Change>
  void Update(Change&& change) {
    std::lock_guard<std::mutex> guard(lock_);
    T value = *cell_.Load();
    std::forward<Change>(change)(value);
    PublishLocked(std::move(value));
  }

 private:
  void PublishLocked(T value) {
    if constexpr (requires { value.Prepare(); }) value.Prepare();
    cell_.Publish(std::move(value));
  }

  std::mutex lock_;
  PublishedSnapshot<T> cell_;
};

}  // namespace ky
