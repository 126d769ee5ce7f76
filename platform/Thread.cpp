#include "platform/Thread.h"

namespace ky {

Thread::~Thread() {
  if (thread_.joinable()) {
    Terminate();
    WaitFor();
  }
}

void Thread::Start() {
  running_.store(true, std::memory_order_release);
  thread_ = std::thread([this] {
    try {
      Execute();
    } catch (const std::exception& e) {
      LogBackgroundException("thread", e.what());
    } catch (...) {
      LogBackgroundException("thread", "unknown exception");
    }
    running_.store(false, std::memory_order_release);
  });
}

void Thread::WaitFor() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

LoopThread::~LoopThread() {
  Terminate();
  WaitFor();
}

void LoopThread::Start() {
  Thread::Start();
  std::unique_lock lock(readyMutex_);
  readyCondition_.wait(lock, [this] { return ready_; });
}

void LoopThread::Terminate() {
  Thread::Terminate();
  std::lock_guard lock(readyMutex_);
  if (loop_) loop_->Quit();
}

bool LoopThread::PostThreadMessage(uint32_t message, uintptr_t wParam, int64_t lParam) {
  std::lock_guard lock(readyMutex_);
  return loop_ ? loop_->PostThreadMessage(message, wParam, lParam) : false;
}

void LoopThread::HandleThreadMessage(Message&) {}

void LoopThread::Execute() {
  {
    auto loop = std::make_unique<Loop>();
    loop->SetThreadMessageHandler([this](Message& m) { HandleThreadMessage(m); });
    std::lock_guard lock(readyMutex_);
    loopId_ = loop->ThreadId();
    loop_ = std::move(loop);
    ready_ = true;
  }
  readyCondition_.notify_all();
  Loop& loop = *loop_;
  try {
    OnThreadStart();
    while (!Terminated()) loop.Run();
    OnThreadEnd();
  } catch (...) {
    loop.End();
    throw;
  }
  loop.End();
}

}  // namespace ky
