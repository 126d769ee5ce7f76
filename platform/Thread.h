// Threads: a thin wrapper over std::thread in the shape the engine's thread
// objects expect. Terminate only sets a flag that Execute polls; the atomic
// running flag replaces asking the system for a still-active exit code, and
// WaitFor joins instead of polling. A class deriving from Thread must stop
// and join its thread in its own destructor (Execute is virtual and must not
// outlive the derived object); the base destructor joins only as a last
// resort.
//
// LoopThread owns a Loop built on its own thread, so the loop is bound to the
// thread that runs it. Its loop object outlives the thread: once the thread
// has ended, posts to it fail (instead of touching freed memory) until the
// LoopThread itself is destroyed.
#pragma once

#include "platform/Loop.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace ky {

class Thread {
 public:
  Thread() = default;
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts Execute on a new thread; Running() is true from here until
  // Execute returns. False when the system has no thread to give.
  bool Start();
  virtual void Terminate() { terminated_.store(true, std::memory_order_release); }
  bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
  bool Running() const { return running_.load(std::memory_order_acquire); }
  // Joins the thread (no-op when not started or already joined); must not be
  // called from the thread itself.
  void WaitFor();

 protected:
  virtual void Execute() = 0;

 private:
  void Run();

  std::thread thread_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> running_{false};
};

class LoopThread : public Thread {
 public:
  LoopThread() = default;
  // Terminates, quits the loop and joins.
  ~LoopThread() override;

  // Starts the thread and returns once its loop accepts posts: true. False
  // when no thread or no loop could be made (out of descriptors or memory):
  // the thread has ended then, posts to it fail and GetLoop must not be
  // called.
  bool Start();
  // Sets the terminated flag and posts msgQuit, so the loop ends after the
  // messages already queued.
  void Terminate() override;

  Loop& GetLoop() { return *loop_; }
  HandleId ThreadId() const { return loopId_; }
  bool PostLoopMessage(uint32_t message, uintptr_t first = 0, int64_t second = 0);

 protected:
  // On the thread, around the loop's life.
  virtual void OnThreadStart() {}
  virtual void OnThreadEnd() {}
  // Thread messages other than msgQuit.
  virtual void HandleThreadMessage(Message& message);
  // Runs the loop; a msgQuit ends a Run, and the thread ends when it has
  // also been told to terminate.
  void Execute() override;

 private:
  std::unique_ptr<Loop> loop_;
  HandleId loopId_ = 0;
  std::mutex readyMutex_;
  std::condition_variable readyCondition_;
  bool ready_ = false;
};

}  // namespace ky
