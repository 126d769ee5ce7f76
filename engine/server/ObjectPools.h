// The connection-object pool and the back-end-client pool of one listener:
// connections and outgoing clients are reused instead of created and
// destroyed for every accepted socket. Both size themselves from the rate
// of releases; entries in use are never deleted. Used only from the
// listener thread, without locks.
//
// Both proxies instantiate these templates: TConnectionObjectManager with
// their connection class (which needs SetRefused(bool), as
// THttpMTConnection has) and TBackendClientManager with their back-end
// client class; they differ only in the target sizes and the factories.
#pragma once

#include "engine/server/PoolRates.h"
#include "platform/Loop.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace ky {

class THttpMTServer;

// Target sizes by the last release rate r: r > 200, 100 < r <= 200,
// 40 < r <= 100, 20 < r <= 40, 10 < r <= 20, r <= 10.
struct TPoolTargetSizes {
  uint32_t sizes[6];

  uint32_t For(uint32_t rate) const {
    return rate > 200 ? sizes[0] : rate > 100 ? sizes[1] : rate > 40 ? sizes[2] : rate > 20 ? sizes[3] : rate > 10 ? sizes[4] : sizes[5];
  }
};

inline constexpr TPoolTargetSizes kReverseProxyObjectPoolSizes{{512, 256, 128, 32, 32, 16}};
inline constexpr TPoolTargetSizes kContentProxyObjectPoolSizes{{256, 128, 64, 16, 16, 8}};
inline constexpr TPoolTargetSizes kBackendClientPoolSizes{{256, 128, 64, 32, 16, 8}};

// After a burst a pool's list goes back to about its size: the room grown
// for ten thousand entries would otherwise stay in the middle of the heap.
template <class Entries>
void FitAfterBurst(Entries& entries) {
  if (entries.capacity() > 2 * entries.size() + 16) entries.shrink_to_fit();
}

// A connection beyond limit + kRefuseMargin in use is flagged for refusal.
inline constexpr int64_t kRefuseMargin = 40;

template <class Connection>
class TConnectionObjectManager {
 public:
  using Factory = std::function<std::unique_ptr<Connection>(THttpMTServer& owner)>;

  struct Entry {
    std::unique_ptr<Connection> connection;
    bool inUse = false;
  };

  TConnectionObjectManager(TPoolTargetSizes sizes, Factory factory, uint64_t nowMs = MonotonicMs())
      : sizes_(sizes), factory_(std::move(factory)), rate_(nowMs) {}
  ~TConnectionObjectManager() {
    owner_ = nullptr;
    DeleteAll();
  }
  TConnectionObjectManager(const TConnectionObjectManager&) = delete;
  TConnectionObjectManager& operator=(const TConnectionObjectManager&) = delete;

  // Owner of new connection objects; without one nothing is handed out.
  void SetOwner(THttpMTServer* owner) { owner_ = owner; }
  THttpMTServer* Owner() const { return owner_; }

  // The oldest free object (or a new one), marked in use. limit is the
  // listener's client limit; 0 or less: no limit, nobody flagged.
  Connection* GetObject(int32_t limit) {
    if (owner_ == nullptr) return nullptr;
    Entry* chosen = nullptr;
    for (Entry& entry : entries_) {
      if (!entry.inUse) {
        chosen = &entry;
        break;
      }
    }
    if (chosen == nullptr) {
      Entry entry;
      entry.connection = factory_(*owner_);
      entries_.push_back(std::move(entry));
      chosen = &entries_.back();
    }
    chosen->inUse = true;
    ++inUse_;
    chosen->connection->SetRefused(limit > 0 && inUse_ > static_cast<int64_t>(limit) + kRefuseMargin);
    return chosen->connection.get();
  }

  // The object came back; it goes when the pool is above its target.
  void ReleaseObject(Connection* connection, uint64_t nowMs = MonotonicMs()) {
    rate_.Count(nowMs);
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].connection.get() != connection) continue;
      if (entries_[i].inUse) --inUse_;
      entries_[i].inUse = false;
      if (TargetSize() < entries_.size()) DeleteEntry(i);
      return;
    }
  }

  // Once a second: deletes free objects, last to first, while above target.
  void TrimPool(uint64_t nowMs = MonotonicMs()) {
    rate_.Tick(nowMs);
    uint32_t target = TargetSize();
    for (size_t i = entries_.size(); i-- > 0 && target < entries_.size();) {
      if (!entries_[i].inUse) DeleteEntry(i);
    }
    FitAfterBurst(entries_);
  }

  // Every object, in use or not, last to first (the listener's end).
  void DeleteAll() {
    while (!entries_.empty()) DeleteEntry(entries_.size() - 1);
    inUse_ = 0;
  }

  int64_t InUse() const { return inUse_; }
  size_t Count() const { return entries_.size(); }
  uint32_t TargetSize() const { return sizes_.For(rate_.LastRate()); }
  const std::vector<Entry>& Entries() const { return entries_; }

 private:
  void DeleteEntry(size_t index) {
    std::unique_ptr<Connection> connection = std::move(entries_[index].connection);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
    connection.reset();
  }

  TPoolTargetSizes sizes_;
  Factory factory_;
  TReleaseRate rate_;
  THttpMTServer* owner_ = nullptr;
  int64_t inUse_ = 0;
  std::vector<Entry> entries_;
};

template <class BackendClient>
class TBackendClientManager {
 public:
  // Makes a client with whatever it owns (its TLS context, its agent).
  using Factory = std::function<std::unique_ptr<BackendClient>()>;

  struct Entry {
    std::unique_ptr<BackendClient> client;
    bool inUse = false;
  };

  TBackendClientManager(TPoolTargetSizes sizes, Factory factory, uint64_t nowMs = MonotonicMs())
      : sizes_(sizes), factory_(std::move(factory)), rate_(nowMs) {}
  ~TBackendClientManager() { DeleteAll(); }
  TBackendClientManager(const TBackendClientManager&) = delete;
  TBackendClientManager& operator=(const TBackendClientManager&) = delete;

  // The most recently added free client (or a new one), marked in use.
  BackendClient* GetClient() {
    Entry* chosen = nullptr;
    for (size_t i = entries_.size(); i-- > 0;) {
      if (!entries_[i].inUse) {
        chosen = &entries_[i];
        break;
      }
    }
    if (chosen == nullptr) {
      Entry entry;
      entry.client = factory_();
      entries_.push_back(std::move(entry));
      chosen = &entries_.back();
    }
    chosen->inUse = true;
    return chosen->client.get();
  }

  void ReleaseClient(BackendClient* client, uint64_t nowMs = MonotonicMs()) {
    rate_.Count(nowMs);
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].client.get() != client) continue;
      entries_[i].inUse = false;
      if (TargetSize() < entries_.size()) DeleteEntry(i);
      return;
    }
  }

  void TrimPool(uint64_t nowMs = MonotonicMs()) {
    rate_.Tick(nowMs);
    uint32_t target = TargetSize();
    for (size_t i = entries_.size(); i-- > 0 && target < entries_.size();) {
      if (!entries_[i].inUse) DeleteEntry(i);
    }
    FitAfterBurst(entries_);
  }

  void DeleteAll() {
    while (!entries_.empty()) DeleteEntry(entries_.size() - 1);
  }

  size_t Count() const { return entries_.size(); }
  uint32_t TargetSize() const { return sizes_.For(rate_.LastRate()); }
  const std::vector<Entry>& Entries() const { return entries_; }

 private:
  void DeleteEntry(size_t index) {
    std::unique_ptr<BackendClient> client = std::move(entries_[index].client);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
    client.reset();
  }

  TPoolTargetSizes sizes_;
  Factory factory_;
  TReleaseRate rate_;
  std::vector<Entry> entries_;
};

}  // namespace ky
