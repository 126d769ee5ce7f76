// One request's hold on a routed server's count of requests at once, and
// its place in the wait for one (ServerSlots.cpp holds the slots' side of
// the pool: the hold, the wait, the hand-over and the listener's check).
//
// Threads and locks: a connection keeps one slot for its whole life; its
// owner's thread makes the choices and calls Release, and the pool hands
// it a room from the thread of the request that freed it (or of an
// administration edit, or of the listener's check). The pool's wait lock
// guards the queue of waiters, each slot's wait and the list of slots, and
// is taken before a slot's own lock, never after. The slot's own lock
// guards the server it holds; a count that changes with a hold taken or
// left outside the wait lock changes under it, so that the check, which
// holds the wait lock and takes each slot's lock, can count the holders
// (ServerSlots.cpp says which change runs under which lock).
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <vector>

#include "engine/reverse_proxy/ReverseProxyData.h"
#include "platform/SpinLock.h"

namespace ky {

class ReverseProxyServerPool;

class ServerSlot {
 public:
  // Listed in `pool` until destroyed, so that the pool's check can count
  // the holders.
  explicit ServerSlot(ReverseProxyServerPool& pool);
  ~ServerSlot();
  ServerSlot(const ServerSlot&) = delete;
  ServerSlot& operator=(const ServerSlot&) = delete;

  // Leaves the server held, or the wait (a room handed over meanwhile goes
  // on to the next waiter, or back to the count). Once per hold: further
  // calls do nothing.
  void Release();
  // The last choice found no room, only candidates at their cap: the
  // request may wait for them (WaitForRoom).
  bool RoomWanted() const { return !wanted_.empty(); }
  // The request waits (WaitForRoom queued it), or was handed a room it has
  // not taken yet.
  bool Waiting() const { return waits_; }

 private:
  friend class ReverseProxyServerPool;
  struct WantedServer {
    std::shared_ptr<ServerHealth> Health;
    uint32_t MaxConnections = 0;
  };

  ReverseProxyServerPool& pool_;
  // Taken only by the owner's thread and by the listener's check (every
  // six seconds, for a moment to read held_): they alone can contend.
  SpinLock lock_;  // guards held_
  std::shared_ptr<ServerHealth> held_;  // written by the owner only
  // Set by the owner's choice while it is not queued; read, and brought up
  // to an edit of the lists, by others while it is, under the wait lock.
  std::vector<WantedServer> wanted_;
  bool waits_ = false;  // the owner's own
  // Under the pool's wait lock:
  std::shared_ptr<ServerHealth> granted_;  // a room handed over, not yet taken
  std::function<bool()> wake_;
  bool queued_ = false;
  std::list<ServerSlot*>::iterator queuePlace_;
  std::list<ServerSlot*>::iterator listPlace_;
};

}  // namespace ky
