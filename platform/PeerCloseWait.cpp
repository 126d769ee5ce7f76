#include "platform/PeerCloseWait.h"

#include "platform/Descriptors.h"
#include "platform/Handle.h"
#include "platform/Socket.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace ky {

namespace {

// Connections held over all loops.
std::atomic<size_t> gHeld{0};
// Until when (MonotonicMs) nothing is held, after a shortage; 0: no hold.
std::atomic<uint64_t> gHoldUntilMs{0};

// A shortage's round: the loops still to let their connections go before
// the set that asked (on the loop that ran short) runs its retry.
struct Round {
  size_t pending = 0;
  HandleId origin = 0;
};

// The ids of the loops' sets, for a shortage to reach them all, and the
// rounds under way.
struct SetIds {
  std::mutex mutex;
  std::vector<HandleId> ids;
  std::unordered_map<uint64_t, Round> rounds;
  uint64_t lastRound = 0;
};

SetIds& AllSets() {
  static SetIds* sets = new SetIds;  // never destroyed: loops may end during exit
  return *sets;
}

// One loop's share of a round is done: the last one tells the set that
// asked (message kMsgEased).
void EndRoundShare(uint64_t round);

class PeerCloseSet : public Handle {
 public:
  // first: the round (0: none asked for a retry).
  static constexpr uint32_t kMsgLetGo = kMessageRangeLow + 3;
  // first: a round of this set's whose every other loop has let go.
  static constexpr uint32_t kMsgEased = kMessageRangeLow + 4;

  explicit PeerCloseSet(Loop& loop) : Handle(loop), id_(GetHandle()) { Register(true); }
  ~PeerCloseSet() override {
    if (GetLoop() != nullptr) {
      if (timerId_ != 0) GetLoop()->KillTimer(timerId_);
      for (auto& [round, retry] : retries_) GetLoop()->KillTimer(retry.timerId);
    }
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

  // `eased` runs once `round` has ended (kMsgEased) or after
  // kShortageEaseMostMs, whichever comes first, unless dropped first.
  void AwaitRound(uint64_t round, std::function<void()> eased);
  void DropRetry(uint64_t round);

  void DeliverMessage(Message& message) override {
    if (message.message == kMsgLetGo) {
      LetAllGo();
      if (message.first != 0) EndRoundShare(message.first);
    } else if (message.message == kMsgEased) {
      RunRetry(message.first);
    }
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
  struct Retry {
    std::function<void()> eased;
    uint64_t timerId = 0;
  };

  void RunRetry(uint64_t round);

  void Register(bool add);
  void Drop(Entry entry, bool reset);
  void ArmTimer();
  void Expire();

  // Oldest first: every connection waits as long, so the first is the
  // next due.
  std::list<Held> held_;
  std::unordered_map<uint64_t, Retry> retries_;  // by round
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
    // Its retries will not run: their rounds are forgotten.
    for (const auto& [round, retry] : retries_) sets.rounds.erase(round);
    retries_.clear();
  }
}

void PeerCloseSet::Add(std::unique_ptr<Socket> socket) {
  // Shortly after a shortage: what a client may need is not held.
  if (uint64_t until = gHoldUntilMs.load(std::memory_order_relaxed); until != 0) {
    if (MonotonicMs() < until) return;  // closed as it goes
    gHoldUntilMs.compare_exchange_strong(until, 0, std::memory_order_relaxed);
  }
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

void PeerCloseSet::AwaitRound(uint64_t round, std::function<void()> eased) {
  Retry& retry = retries_[round];
  retry.eased = std::move(eased);
  retry.timerId = GetLoop()->SetTimer(kShortageEaseMostMs, [this, round] {
    if (auto it = retries_.find(round); it != retries_.end()) it->second.timerId = 0;
    RunRetry(round);
  });
}

void PeerCloseSet::RunRetry(uint64_t round) {
  auto it = retries_.find(round);
  if (it == retries_.end()) return;  // ran or dropped already
  std::function<void()> eased = std::move(it->second.eased);
  DropRetry(round);
  if (eased) eased();
}

void PeerCloseSet::DropRetry(uint64_t round) {
  auto it = retries_.find(round);
  if (it == retries_.end()) return;
  if (it->second.timerId != 0 && GetLoop() != nullptr) GetLoop()->KillTimer(it->second.timerId);
  retries_.erase(it);
  // The round is forgotten: the loops still to come find nothing to end.
  SetIds& sets = AllSets();
  std::lock_guard lock(sets.mutex);
  sets.rounds.erase(round);
}

void EndRoundShare(uint64_t round) {
  HandleId origin = 0;
  {
    SetIds& sets = AllSets();
    std::lock_guard lock(sets.mutex);
    auto it = sets.rounds.find(round);
    if (it == sets.rounds.end() || --it->second.pending != 0) return;
    origin = it->second.origin;
    sets.rounds.erase(it);
  }
  PostMessage(origin, PeerCloseSet::kMsgEased, round);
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

uint64_t LetPeerCloseWaitsGo(Loop& loop, std::function<void()> eased) {
  // The limit may have been lowered from outside since it was read: the
  // bound follows it from now on.
  ReadDescriptorLimit();
  gHoldUntilMs.store(std::max<uint64_t>(MonotonicMs() + kShortageHoldMs, 1), std::memory_order_relaxed);
  if (PeerCloseWaitTotal() == 0 || loop.Ended()) return 0;
  PeerCloseSet& own = OnePerLoop<PeerCloseSet>(loop);
  own.LetAllGo();
  uint64_t id = 0;
  std::vector<HandleId> others;
  {
    SetIds& sets = AllSets();
    std::lock_guard lock(sets.mutex);
    others = sets.ids;
    std::erase(others, own.Id());
    id = ++sets.lastRound;
    // One share more than the others: ours, ended below once every
    // message is out, so that no share can end the round first.
    if (eased) sets.rounds[id] = Round{others.size() + 1, own.Id()};
  }
  const uint64_t round = eased ? id : 0;  // 0: no retry waits for the others
  if (eased) own.AwaitRound(round, std::move(eased));
  for (HandleId set : others) {
    // A loop that has ended holds nothing: its share is done.
    if (!PostMessage(set, PeerCloseSet::kMsgLetGo, round) && round != 0) EndRoundShare(round);
  }
  if (round != 0) EndRoundShare(round);
  return id;
}

void CancelPeerCloseRetry(Loop& loop, uint64_t id) {
  if (id == 0 || loop.Ended()) return;
  OnePerLoop<PeerCloseSet>(loop).DropRetry(id);
}

}  // namespace ky
