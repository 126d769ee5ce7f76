// The requests a site's routed servers carry: each request's hold on its
// server's count (ServerSlot), the wait of the requests that found every
// server they may use at its cap, and the listener's check of the counts.
//
// But for the check's mend (below), a count changes only together with
// the slot that takes or leaves the room, and each change counts in
// CountChanges. It changes either under that slot's lock (a choice takes a
// room, HoldIfRoom; a request leaves while none waits, Leave) or under the
// wait lock (a room granted to a waiter, GrantFreeRoomsLocked, or given
// back by a waiter that leaves); a room handed from the request that ends
// to the first waiter that wants its server (HandOverLocked, under both
// locks) leaves the count as it is. So a count is the number of slots that
// hold its server or were handed it. The check holds the wait lock, so
// that nothing of the second kind runs meanwhile, and takes each slot's
// lock to read its hold, so that it sees a change of the first kind whole
// or not at all. Where the count differs from the holds it found and no
// request entered or left while it counted (CountChanges tells), it mends
// the count by the difference, the one change made without a slot;
// otherwise it leaves the count to the next check. A room passes on only
// while the count, which still holds that room, is within the server's
// cap as it now stands: after an edit lowered the cap, a leaving request
// gives its room back while the count is above the cap, and hands it on
// once the count is at the cap. An edit that replaces a server's record by
// one of the same key keeps its health record, and so its count.
#include "engine/reverse_proxy/ServerSlots.h"

#include <algorithm>
#include <unordered_map>

#include "engine/reverse_proxy/ReverseProxyServerPool.h"

namespace ky {

ServerSlot::ServerSlot(ReverseProxyServerPool& pool) : pool_(pool) {
  std::lock_guard wait(pool_.waitLock_);
  listPlace_ = pool_.slots_.insert(pool_.slots_.end(), this);
}

ServerSlot::~ServerSlot() {
  Release();
  std::lock_guard wait(pool_.waitLock_);
  pool_.slots_.erase(listPlace_);
}

void ServerSlot::Release() { pool_.Leave(*this); }

namespace {

// One more request on a server with room: false at its cap.
bool TakeRoom(ServerHealth& health, uint32_t maxConnections) {
  uint32_t current = health.CurrentConnections.load(std::memory_order_relaxed);
  do {
    if (current >= maxConnections) return false;
  } while (!health.CurrentConnections.compare_exchange_weak(current, current + 1));
  return true;
}

void GiveRoomBack(ServerHealth& health) {
  health.CurrentConnections.fetch_sub(1);
  health.CountChanges.fetch_add(1);
}

// The wanted entry of `health` in the slot's list, or null.
template <class Wanted>
const Wanted* FindWanted(const std::vector<Wanted>& wanted, const ServerHealth* health) {
  for (const Wanted& entry : wanted) {
    if (entry.Health.get() == health) return &entry;
  }
  return nullptr;
}

}  // namespace

bool ReverseProxyServerPool::HoldIfRoom(ServerSlot& slot, const std::shared_ptr<ServerHealth>& health,
                                        uint32_t maxConnections) {
  std::lock_guard guard(slot.lock_);
  if (!TakeRoom(*health, maxConnections)) return false;
  health->CountChanges.fetch_add(1);
  slot.held_ = health;
  return true;
}

void ReverseProxyServerPool::WantCandidates(ServerSlot& slot, const std::vector<const ReverseProxyData*>& candidates,
                                            const FailoverSettings* failureLimit) {
  slot.wanted_.clear();
  for (const ReverseProxyData* server : candidates) {
    // A server that may carry nothing never has room to wait for.
    if (server->Capacity == 0 || server->MaxConnections == 0) continue;
    if (failureLimit != nullptr &&
        server->Health->Failures.load(std::memory_order_relaxed) >= failureLimit->MaxFailureLimit)
      continue;
    if (FindWanted(slot.wanted_, server->Health.get()) == nullptr) {
      slot.wanted_.push_back({server->Health, server->MaxConnections});
    }
  }
}

void ReverseProxyServerPool::Leave(ServerSlot& slot) {
  // Read without the lock: only the owner, this thread, changes it.
  if (!slot.waits_ && slot.held_ == nullptr) return;
  if (slot.waits_) {
    std::lock_guard wait(waitLock_);
    if (slot.queued_) UnqueueLocked(slot);
    slot.wake_ = nullptr;
    slot.waits_ = false;
    // A room handed over meanwhile goes on to the next waiter.
    if (std::shared_ptr<ServerHealth> granted = std::move(slot.granted_)) {
      if (!HandOverLocked(granted)) GiveRoomBack(*granted);
    }
    return;
  }
  if (waiting_.load() != 0) {
    // Requests wait: the room goes to the first that wants this server,
    // the count stays.
    std::lock_guard wait(waitLock_);
    std::lock_guard guard(slot.lock_);
    if (slot.held_ == nullptr) return;
    std::shared_ptr<ServerHealth> health = std::move(slot.held_);
    if (!HandOverLocked(health)) GiveRoomBack(*health);
    return;
  }
  std::shared_ptr<ServerHealth> health;
  {
    std::lock_guard guard(slot.lock_);
    if (slot.held_ == nullptr) return;
    health = std::move(slot.held_);
    GiveRoomBack(*health);
  }
  // A request may have begun to wait since the look above, after its own
  // look at this count: the room is offered to it.
  if (waiting_.load() == 0) return;
  std::lock_guard wait(waitLock_);
  GrantFreeRoomsLocked(health);
}

const ServerSlot::WantedServer* ReverseProxyServerPool::FirstWaiterLocked(const ServerHealth* health,
                                                                          ServerSlot*& waiter) const {
  for (ServerSlot* queued : waiters_) {
    if (const ServerSlot::WantedServer* wanted = FindWanted(queued->wanted_, health)) {
      waiter = queued;
      return wanted;
    }
  }
  return nullptr;
}

void ReverseProxyServerPool::GrantLocked(ServerSlot& waiter, const std::shared_ptr<ServerHealth>& health) {
  health->CountChanges.fetch_add(1);
  waiter.granted_ = health;
  UnqueueLocked(waiter);
  waiter.wake_();
}

bool ReverseProxyServerPool::HandOverLocked(const std::shared_ptr<ServerHealth>& health) {
  ServerSlot* waiter = nullptr;
  const ServerSlot::WantedServer* wanted = FirstWaiterLocked(health.get(), waiter);
  if (wanted == nullptr) return false;
  // The count still holds the room: above the cap (an edit lowered it),
  // the room goes back instead.
  if (health->CurrentConnections.load() > wanted->MaxConnections) return false;
  GrantLocked(*waiter, health);
  return true;
}

void ReverseProxyServerPool::GrantFreeRoomsLocked(const std::shared_ptr<ServerHealth>& health) {
  for (;;) {
    ServerSlot* waiter = nullptr;
    const ServerSlot::WantedServer* wanted = FirstWaiterLocked(health.get(), waiter);
    // Another request may have taken the room: its end offers it again.
    if (wanted == nullptr || !TakeRoom(*health, wanted->MaxConnections)) return;
    GrantLocked(*waiter, health);
  }
}

void ReverseProxyServerPool::UnqueueLocked(ServerSlot& slot) {
  waiters_.erase(slot.queuePlace_);
  slot.queued_ = false;
  waiting_.fetch_sub(1);
}

void ReverseProxyServerPool::RefreshWantedLocked(ServerSlot& slot) const {
  snapshot_.Visit([&slot](const ServerSnapshot& snapshot) {
    std::vector<ServerSlot::WantedServer>& wanted = slot.wanted_;
    for (auto entry = wanted.begin(); entry != wanted.end();) {
      auto listed = std::find_if(snapshot.Servers.begin(), snapshot.Servers.end(),
                                 [&entry](const auto& server) { return server->Health == entry->Health; });
      if (listed != snapshot.Servers.end() && (*listed)->Capacity != 0 && (*listed)->MaxConnections != 0) {
        entry->MaxConnections = (*listed)->MaxConnections;
        ++entry;
      } else {
        entry = wanted.erase(entry);
      }
    }
  });
}

void ReverseProxyServerPool::FollowServerEdit(const ReverseProxyData& removed, const ReverseProxyData* added) {
  // A server that may carry nothing never has room to wait for.
  if (added != nullptr && (added->Capacity == 0 || added->MaxConnections == 0)) added = nullptr;
  std::lock_guard wait(waitLock_);
  std::vector<ServerSlot*> stranded;
  for (ServerSlot* waiter : waiters_) {
    std::vector<ServerSlot::WantedServer>& wanted = waiter->wanted_;
    auto old = std::find_if(wanted.begin(), wanted.end(), [&removed](const ServerSlot::WantedServer& entry) {
      return entry.Health == removed.Health;
    });
    if (old == wanted.end()) continue;
    const bool wantedAlready = added != nullptr && added->Health != removed.Health &&
                               FindWanted(wanted, added->Health.get()) != nullptr;
    if (added != nullptr && !wantedAlready) {
      *old = {added->Health, added->MaxConnections};
      continue;
    }
    wanted.erase(old);
    if (wanted.empty()) stranded.push_back(waiter);
  }
  // Nothing left to wait for: woken without a room, the request chooses
  // again.
  for (ServerSlot* waiter : stranded) {
    UnqueueLocked(*waiter);
    waiter->wake_();
  }
  if (added != nullptr) GrantFreeRoomsLocked(added->Health);
}

bool ReverseProxyServerPool::WaitForRoom(ServerSlot& slot, std::function<bool()> wake, BackEndChoice& choice) {
  {
    std::lock_guard wait(waitLock_);
    // An edit since the choice may have given a wanted server another cap,
    // or taken it out of the lists.
    RefreshWantedLocked(slot);
    if (slot.wanted_.empty()) return false;
    // Counted before the second look: a request that leaves after that
    // look sees a waiter, and offers its room.
    waiting_.fetch_add(1);
    bool held = false;
    for (const ServerSlot::WantedServer& wanted : slot.wanted_) {
      held = HoldIfRoom(slot, wanted.Health, wanted.MaxConnections);
      if (held) break;
    }
    if (!held) {
      slot.queuePlace_ = waiters_.insert(waiters_.end(), &slot);
      slot.queued_ = true;
      slot.waits_ = true;
      slot.wake_ = std::move(wake);
      return false;
    }
    waiting_.fetch_sub(1);
  }
  if (NameHeldServer(slot, choice)) return true;
  // Gone from the lists meanwhile: the request chooses again.
  slot.Release();
  return false;
}

bool ReverseProxyServerPool::TakeGrantedRoom(ServerSlot& slot, BackEndChoice& choice) {
  bool granted = false;
  {
    std::lock_guard wait(waitLock_);
    if (slot.waits_ && slot.granted_ != nullptr) {
      std::lock_guard guard(slot.lock_);
      slot.held_ = std::move(slot.granted_);
      slot.wake_ = nullptr;
      slot.waits_ = false;
      granted = true;
    }
  }
  if (granted && NameHeldServer(slot, choice)) return true;
  // Woken to choose again, or the server is gone: the wait or the room is
  // left.
  slot.Release();
  return false;
}

void ReverseProxyServerPool::CheckConnectionCounts() {
  const std::shared_ptr<const ServerSnapshot> servers = Snapshot();
  struct Seen {
    std::shared_ptr<ServerHealth> Health;
    uint64_t Changes;
    uint32_t Count;
    uint32_t Holders;
  };
  std::vector<Seen> seen;
  std::unordered_map<const ServerHealth*, size_t> index;
  std::lock_guard wait(waitLock_);
  for (const auto& server : servers->Servers) {
    const std::shared_ptr<ServerHealth>& health = server->Health;
    if (!index.emplace(health.get(), seen.size()).second) continue;
    // The changes first: a count read after them is one they cover.
    const uint64_t changes = health->CountChanges.load();
    seen.push_back({health, changes, health->CurrentConnections.load(), 0});
  }
  auto count = [&](const ServerHealth* health) {
    auto found = index.find(health);
    if (found != index.end()) ++seen[found->second].Holders;
  };
  for (ServerSlot* slot : slots_) {
    {
      std::lock_guard guard(slot->lock_);
      if (slot->held_ != nullptr) count(slot->held_.get());
    }
    if (slot->granted_ != nullptr) count(slot->granted_.get());
  }
  for (const Seen& entry : seen) {
    if (entry.Count == entry.Holders || entry.Health->CountChanges.load() != entry.Changes) continue;
    // Mended by the difference, not stored: requests that enter or leave
    // from now on count from the mended value.
    if (entry.Count < entry.Holders) {
      entry.Health->CurrentConnections.fetch_add(entry.Holders - entry.Count);
      entry.Health->CountChanges.fetch_add(1);
      continue;
    }
    entry.Health->CurrentConnections.fetch_sub(entry.Count - entry.Holders);
    entry.Health->CountChanges.fetch_add(1);
    // Rooms found free go to the requests waiting for them.
    GrantFreeRoomsLocked(entry.Health);
  }
}

}  // namespace ky
