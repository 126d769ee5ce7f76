// The server container's lists of reverse-proxy sites and content-proxy
// instances, by name, and the one way to find a listener owner: as the
// container drives it (its interface) or as its own class, for the
// administration commands that set and read what only that class has.
// A lookup as a class is checked against the class the factory made: a name
// of the other kind, or a class the object is not, finds nothing. So a
// command needs no downcast and the listener interfaces need no method per
// command.
//
// Threads and holds: every call, lookups included, is made on the service
// thread, where the container, its handle, the administration server and its
// commands all run; so there is no lock. A found listener is a shared hold.
// Removing a name unlists the object (lookups and reports no longer reach
// it) and the container closes it, but the object lives on until the last
// hold is released: a command that removes the listener it holds, or a
// later step of the same command, never touches freed memory. A hold is kept
// for one command at most and is never handed to another thread: the last
// release deletes the object, which joins its listener threads.
#pragma once

#include <concepts>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/StringList.h"
#include "engine/service/ListenerOwners.h"
#include "platform/SysUtils.h"

namespace ky {

// One kind of listener owner: names unique without regard to case, in the
// order they were added. A name may be listed without an object (its kind is
// not built into this engine): it is kept so that it is saved back.
template <class Interface>
class ListenerList {
 public:
  struct Entry {
    std::string name;
    MadeListener<Interface> made;
    Interface* object() const { return made.Object().get(); }
  };

  bool Contains(std::string_view name) const { return IndexOf(name) != kNone; }
  // False, changing nothing, when the name is listed already.
  bool Add(std::string_view name, MadeListener<Interface> made) {
    if (IndexOf(name) != kNone) return false;
    entries_.push_back(Entry{std::string(name), std::move(made)});
    return true;
  }
  // Unlists the name; answers the object (empty when none was listed).
  std::shared_ptr<Interface> Remove(std::string_view name) {
    const size_t index = IndexOf(name);
    if (index == kNone) return nullptr;
    std::shared_ptr<Interface> object = entries_[index].made.Object();
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
    return object;
  }
  std::shared_ptr<Interface> Find(std::string_view name) const {
    const size_t index = IndexOf(name);
    return index == kNone ? nullptr : entries_[index].made.Object();
  }
  template <class Concrete>
  std::shared_ptr<Concrete> Find(std::string_view name) const {
    const size_t index = IndexOf(name);
    return index == kNone ? nullptr : entries_[index].made.template As<Concrete>();
  }
  // The names, the most recently added first.
  TStringList Names() const {
    TStringList names;
    for (size_t i = entries_.size(); i-- > 0;) names.Add(entries_[i].name);
    return names;
  }
  // The listed object at that address (a report names its sender so), or
  // nullptr once it is no longer listed.
  Interface* Listed(const ListenerOwner* owner) const {
    for (const Entry& entry : entries_) {
      if (entry.object() != nullptr && entry.object() == owner) return entry.object();
    }
    return nullptr;
  }
  // In the order they were added.
  const std::vector<Entry>& Entries() const { return entries_; }
  // Unlists everything, the most recently added first.
  void Clear() {
    while (!entries_.empty()) entries_.pop_back();
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  size_t IndexOf(std::string_view name) const {
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (SameText(entries_[i].name, name)) return i;
    }
    return kNone;
  }

  std::vector<Entry> entries_;
};

class ListenerRegistry {
 public:
  ListenerList<ReverseProxyInterface>& Sites() { return sites_; }
  const ListenerList<ReverseProxyInterface>& Sites() const { return sites_; }
  ListenerList<ContentProxyInterface>& ContentProxies() { return contentProxies_; }
  const ListenerList<ContentProxyInterface>& ContentProxies() const { return contentProxies_; }

  // The site or instance of that name as Concrete (its kind follows from
  // the class); empty for an unknown name or another class.
  template <std::derived_from<ListenerOwner> Concrete>
  std::shared_ptr<Concrete> Find(std::string_view name) const {
    if constexpr (std::derived_from<Concrete, ReverseProxyInterface>) {
      return sites_.template Find<Concrete>(name);
    } else {
      static_assert(std::derived_from<Concrete, ContentProxyInterface>, "a site or a content-proxy instance");
      return contentProxies_.template Find<Concrete>(name);
    }
  }

 private:
  ListenerList<ReverseProxyInterface> sites_;
  ListenerList<ContentProxyInterface> contentProxies_;
};

}  // namespace ky
