/*
 * Runs a virtual Execute on a std::thread and, for LoopThread, builds a Loop on that same thread
 * and shares it with the starter. LoopThread's Start sleeps on readyCondition_ until Execute has
 * set ready_ under readyMutex_, the lock that Terminate and PostLoopMessage also take to reach
 * loop_. Stopping goes in order: Terminate raises the flag and quits the loop, then WaitFor joins.
 */
#include "platform/Thread.h"

#include <cstring>
#include <system_error>

namespace ky {

Thread::~Thread() {
  if (thread_.joinable()) {
    Terminate();
    WaitFor();
  }
}

bool Thread::Start() {
  // Set before the thread exists: set afterwards, it could overwrite the false that a short
  // Execute has already left.
  running_.store(true, std::memory_order_release);
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    running_.store(false, std::memory_order_release);
    return false;
  }
  return true;
}

void Thread::Run() {
  // An exception leaving a std::thread's function ends the process, so all are caught here.
  try {
    Execute();
  } catch (const std::exception& e) {
    LogBackgroundException("thread", e.what());
  } catch (...) {
    LogBackgroundException("thread", "unknown exception");
  }
  running_.store(false, std::memory_order_release);
}

void Thread::WaitFor() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

LoopThread::~LoopThread() {
  Terminate();
  WaitFor();
}

bool LoopThread::Start() {
  if (!Thread::Start()) {
    Thread::Terminate();
    return false;
  }
  std::unique_lock lock(readyMutex_);
  // The predicate covers a notify that came before this wait; ready_ is set on failure too.
  readyCondition_.wait(lock, [this] { return ready_; });
  return loop_ != nullptr;
}

void LoopThread::Terminate() {
  Thread::Terminate();
  std::lock_guard lock(readyMutex_);
  if (loop_) loop_->Quit();
}

bool LoopThread::PostLoopMessage(uint32_t message, uintptr_t first, int64_t second) {
  std::lock_guard lock(readyMutex_);
  return loop_ ? loop_->PostLoopMessage(message, first, second) : false;
}

void LoopThread::HandleThreadMessage(Message&) {}

void LoopThread::Execute() {
  {
    // A loop needs two descriptors: at the process's limit the starter
    // hears of the failure instead of waiting for a loop that never comes.
    int error = 0;
    std::unique_ptr<Loop> loop = Loop::TryCreate(error);
    std::lock_guard lock(readyMutex_);
    if (loop) {
      loop->SetThreadMessageHandler([this](Message& m) { HandleThreadMessage(m); });
      loopId_ = loop->ThreadId();
      loop_ = std::move(loop);
    } else {
      Thread::Terminate();
      LogBackgroundException("thread", std::strerror(error));
    }
    ready_ = true;
  }
  readyCondition_.notify_all();
  if (!loop_) return;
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
