#include "platform/PeerCloseWait.h"

#include "platform/Descriptors.h"
#include "platform/Handle.h"
#include "platform/Socket.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>
#include <vector>

namespace ky {

namespace {

// Connections held over all loops.
std::atomic<size_t> gHeld{0};

// The ids of the loops' sets, for a shortage to reach them all.
struct SetIds {
  std::mutex mutex;
  std::vector<HandleId> ids;
};

SetIds& AllSets() {
  static SetIds* sets = new SetIds;  // never destroyed: loops may end during exit
  return *sets;
}

class PeerCloseSet : public Handle {
 public:
  static constexpr uint32_t kMsgLetGo = kMessageRangeLow + 3;

  explicit PeerCloseSet(Loop& loop) : Handle(loop), id_(GetHandle()) { Register(true); }
  ~PeerCloseSet() override {
    if (timerId_ != 0 && GetLoop() != nullptr) GetLoop()->KillTimer(timerId_);
    if (!loopGone_) {
      Register(false);
      gHeld.fetch_sub(held_.size(), std::memory_order_relaxed);
    }
  }

  // Its loop has ended (OnePerLoop).
  bool LoopGone() const { return loopGone_; }

  void Add(std::unique_ptr<Socket> socket);
  size_t Count() const { return held_.size(); }
  void LetAllGo();
  HandleId Id() const { return id_; }

  void DeliverMessage(Message& message) override {
    if (message.message == kMsgLetGo) LetAllGo();
  }

 protected:
  // The sockets ended with the loop too; they go with this set.
  void LoopEnded() override {
    loopGone_ = true;
    timerId_ = 0;
    Register(false);
    gHeld.fetch_sub(held_.size(), std::memory_order_relaxed);
  }

 private:
  struct Held {
    std::unique_ptr<Socket> socket;
    uint64_t due = 0;
  };
  using Entry = std::list<Held>::iterator;

  void Register(bool add);
  void Drop(Entry entry, bool reset);
  void ArmTimer();
  void Expire();

  // Oldest first: every connection waits as long, so the first is the
  // next due.
  std::list<Held> held_;
  const HandleId id_;
  uint64_t timerId_ = 0;
  bool loopGone_ = false;
};

void PeerCloseSet::Register(bool add) {
  SetIds& sets = AllSets();
  std::lock_guard lock(sets.mutex);
  if (add) {
    sets.ids.push_back(id_);
  } else {
    std::erase(sets.ids, id_);
  }
}

void PeerCloseSet::Add(std::unique_ptr<Socket> socket) {
  if (gHeld.fetch_add(1, std::memory_order_relaxed) >= PeerCloseWaitBound()) {
    // Past the bound: this loop's oldest is closed at once (its TIME_WAIT
    // is ours, as for any connection we close first), or the new one when
    // this loop holds none.
    if (held_.empty()) {
      gHeld.fetch_sub(1, std::memory_order_relaxed);
      return;  // closed as it goes
    }
    Drop(held_.begin(), false);
  }
  held_.push_back({std::move(socket), MonotonicMs() + kPeerCloseWaitMs});
  const Entry entry = std::prev(held_.end());
  Socket& held = *entry->socket;
  held.OnSessionConnected = nullptr;
  held.OnDataSent = nullptr;
  held.OnLineLimitExceeded = nullptr;
  held.OnDataAvailable = [this, entry](Socket&, int) { Drop(entry, true); };
  held.OnSessionClosed = [this, entry](Socket&, int) { Drop(entry, false); };
  // Whatever held the reading of its last answer, the close must be seen.
  held.SetReadHold(false);
  held.Resume();
  if (timerId_ == 0) ArmTimer();
}

void PeerCloseSet::Drop(Entry entry, bool reset) {
  if (reset) entry->socket->Abort();
  held_.erase(entry);  // closes without raising its events
  gHeld.fetch_sub(1, std::memory_order_relaxed);
}

void PeerCloseSet::LetAllGo() {
  while (!held_.empty()) Drop(held_.begin(), false);
}

void PeerCloseSet::ArmTimer() {
  if (held_.empty() || GetLoop() == nullptr) return;
  const uint64_t now = MonotonicMs();
  const uint64_t due = held_.front().due;
  timerId_ = GetLoop()->SetTimer(due > now ? due - now : 1, [this] {
    timerId_ = 0;
    Expire();
  });
}

void PeerCloseSet::Expire() {
  const uint64_t now = MonotonicMs();
  while (!held_.empty() && held_.front().due <= now) Drop(held_.begin(), false);
  ArmTimer();
}

}  // namespace

void CloseAfterPeer(Loop& loop, std::unique_ptr<Socket> socket) {
  if (!socket || loop.Ended() || socket->GetLoop() != &loop || socket->State() != wsConnected ||
      socket->CloseInvoked())
    return;  // nothing to wait for: closed as it goes
  OnePerLoop<PeerCloseSet>(loop).Add(std::move(socket));
}

size_t PeerCloseWaitBound() {
  const uint64_t limit = DescriptorLimit();
  return limit == 0 ? kPeerCloseWaitMost : static_cast<size_t>(std::min<uint64_t>(kPeerCloseWaitMost, limit / 8));
}

size_t PeerCloseWaitCount(Loop& loop) { return loop.Ended() ? 0 : OnePerLoop<PeerCloseSet>(loop).Count(); }

size_t PeerCloseWaitTotal() { return gHeld.load(std::memory_order_relaxed); }

bool LetPeerCloseWaitsGo(Loop& loop) {
  // The limit may have been lowered from outside since it was read: the
  // bound follows it from now on.
  ReadDescriptorLimit();
  if (PeerCloseWaitTotal() == 0) return false;
  HandleId own = 0;
  if (!loop.Ended()) {
    PeerCloseSet& set = OnePerLoop<PeerCloseSet>(loop);
    set.LetAllGo();
    own = set.Id();
  }
  std::vector<HandleId> others;
  {
    SetIds& sets = AllSets();
    std::lock_guard lock(sets.mutex);
    others = sets.ids;
  }
  for (HandleId id : others) {
    if (id != own) PostMessage(id, PeerCloseSet::kMsgLetGo);
  }
  return true;
}

}  // namespace ky
