// A message target: an id that messages are addressed to,
// registered in exactly one loop at a time.
//
// Pooled objects move between threads (listener -> worker -> listener). Each
// move detaches the object (its id is forgotten everywhere) and attaches it
// under a fresh id on the new loop, so anything still in flight for the old
// id is dropped rather than delivered to the object's next user. Attach and
// detach run on the thread of the loop concerned; the object is used by one
// thread at a time, and nothing is delivered to it while it is detached.
#pragma once

#include "platform/Loop.h"

#include <functional>
#include <memory>
#include <unordered_map>

namespace ky {

class Handle {
 public:
  // Attached to the calling thread's loop when there is one.
  Handle();
  explicit Handle(Loop& loop);
  virtual ~Handle();
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  // 0 while detached.
  HandleId GetHandle() const { return id_; }
  Loop* GetLoop() const { return loop_; }

  // Registers a new id in the calling thread's loop / in `loop`; a handle
  // attached elsewhere is detached first.
  virtual void ThreadAttach();
  virtual void ThreadAttach(Loop& loop);
  // Forgets the id; pending messages for it are dropped.
  virtual void ThreadDetach();

  // Posts to this handle's current id; false while detached or after the
  // loop ended.
  bool PostMessage(uint32_t message, uintptr_t first = 0, int64_t second = 0);

  // Called on the loop's thread for every message addressed to the id.
  // The default passes it to OnMessage when set.
  virtual void DeliverMessage(Message& message);
  std::function<void(Message&)> OnMessage;

 protected:
  // The loop ended while this handle was still attached: the handle is now
  // detached; derived classes drop what they kept registered there.
  virtual void LoopEnded() {}

 private:
  friend class Loop;
  void Attach(Loop& loop);
  void Detach();

  Loop* loop_ = nullptr;
  HandleId id_ = 0;
};

// The one `T` (a Handle made from a Loop&) of `loop` on the calling
// thread, made on first use. One whose loop has ended (its LoopGone()) is
// dropped at the next call on that thread, or at the thread's exit. On the
// loop's thread.
template <class T>
T& OnePerLoop(Loop& loop) {
  thread_local std::unordered_map<HandleId, std::unique_ptr<T>> objects;
  std::erase_if(objects, [](const auto& entry) { return entry.second->LoopGone(); });
  std::unique_ptr<T>& slot = objects[loop.ThreadId()];
  if (!slot) slot = std::make_unique<T>(loop);
  return *slot;
}

}  // namespace ky
