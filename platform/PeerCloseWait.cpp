#include "platform/PeerCloseWait.h"

#include "platform/Handle.h"
#include "platform/Socket.h"

#include <list>

namespace ky {

namespace {

class PeerCloseSet : public Handle {
 public:
  explicit PeerCloseSet(Loop& loop) : Handle(loop) {}
  ~PeerCloseSet() override {
    if (timerId_ != 0 && GetLoop() != nullptr) GetLoop()->KillTimer(timerId_);
  }

  // Its loop has ended (OnePerLoop).
  bool LoopGone() const { return loopGone_; }

  void Add(std::unique_ptr<Socket> socket);
  size_t Count() const { return held_.size(); }

 protected:
  // The sockets ended with the loop too; they go with this set.
  void LoopEnded() override {
    loopGone_ = true;
    timerId_ = 0;
  }

 private:
  struct Held {
    std::unique_ptr<Socket> socket;
    uint64_t due = 0;
  };
  using Entry = std::list<Held>::iterator;

  void Drop(Entry entry, bool reset);
  void ArmTimer();
  void Expire();

  // Oldest first: every connection waits as long, so the first is the
  // next due.
  std::list<Held> held_;
  uint64_t timerId_ = 0;
  bool loopGone_ = false;
};

void PeerCloseSet::Add(std::unique_ptr<Socket> socket) {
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
  while (!held_.empty() && held_.front().due <= now) held_.pop_front();
  ArmTimer();
}

}  // namespace

void CloseAfterPeer(Loop& loop, std::unique_ptr<Socket> socket) {
  if (!socket || loop.Ended() || socket->GetLoop() != &loop || socket->State() != wsConnected ||
      socket->CloseInvoked())
    return;  // nothing to wait for: closed as it goes
  OnePerLoop<PeerCloseSet>(loop).Add(std::move(socket));
}

size_t PeerCloseWaitCount(Loop& loop) { return loop.Ended() ? 0 : OnePerLoop<PeerCloseSet>(loop).Count(); }

}  // namespace ky
