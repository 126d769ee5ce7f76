/*
 * Ties an object to a loop through the id that RegisterHandle returns; Attach and Detach change
 * loop_ and id_ together, and the virtual thread methods lead there.
 */
#include "platform/Handle.h"

namespace ky {

Handle::Handle() {
  if (Loop* loop = Loop::Current()) Attach(*loop);
}

Handle::Handle(Loop& loop) { Attach(loop); }

Handle::~Handle() { Detach(); }

void Handle::Attach(Loop& loop) {
  Detach();
  id_ = loop.RegisterHandle(this);
  // Id 0 leaves the handle detached, so PostMessage then returns false.
  loop_ = id_ != 0 ? &loop : nullptr;
}

void Handle::Detach() {
  if (loop_ != nullptr) loop_->UnregisterHandle(id_);
  loop_ = nullptr;
  id_ = 0;
}

void Handle::ThreadAttach() {
  if (Loop* loop = Loop::Current()) ThreadAttach(*loop);
}

void Handle::ThreadAttach(Loop& loop) { Attach(loop); }

void Handle::ThreadDetach() { Detach(); }

bool Handle::PostMessage(uint32_t message, uintptr_t first, int64_t second) {
  if (loop_ == nullptr) return false;
  return loop_->Post(id_, message, first, second);
}

void Handle::DeliverMessage(Message& message) {
  if (OnMessage) OnMessage(message);
}

}  // namespace ky
