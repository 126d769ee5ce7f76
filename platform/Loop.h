// The event loop: one per thread, with the thread's message queue and the
// socket notifications of the handles registered in it.
//
// Threads never call into each other's objects; they post small fixed-size
// messages {message, first, second, target} addressed by handle id. Every
// posted message goes through one FIFO per loop, so messages from one sender
// arrive in the order sent. A post fails only once the target loop has ended
// (or the id is unknown): the sender then still owns any block it meant to
// hand over and frees it. Handle ids come from one 64-bit counter and are
// never reused, so a message for an object that has since moved to another
// loop, or been destroyed, is dropped instead of reaching the wrong user.
//
// The eventfd is written only when the target loop waits in epoll (or is about
// to) and has not been woken since, and messages live in a reused vector, so
// a post to a busy loop costs a lock and a copy of 32 bytes. A batched post
// from another loop's thread defers even that wake-up to the end of the
// poster's turn, so a burst of hand-overs wakes its target once. Timers use a monotonic millisecond clock (no 49.7-day wrap). File
// descriptors are watched edge-triggered: a watcher keeps its own "ready"
// flags and decides when to act, so the loop never spins on a descriptor
// whose owner does not want to read yet.
//
// Everything except Post/PostMessage/Quit/Ended must be called on the loop's
// own thread (the thread that constructed it). An exception escaping a
// message handler, timer or watcher is logged (rate-limited) and the loop
// carries on with the next event.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/MapNodes.h"

namespace ky {

using HandleId = uint64_t;

// The two ranges the engine numbers its own messages in, as offsets from
// these; below kMessageRangeLow the loop's own (msgQuit).
constexpr uint32_t msgQuit = 0x0012;
constexpr uint32_t kMessageRangeLow = 0x0400;
constexpr uint32_t kMessageRangeHigh = 0x8000;

struct Message {
  uint32_t message = 0;
  uintptr_t first = 0;
  int64_t second = 0;
  HandleId target = 0;  // a handle id, or the loop's own id for a thread message
};

// 64-bit monotonic milliseconds of the system clock (no test override).
uint64_t MonotonicMs();

// Writes one line to stderr for an exception caught at a handler boundary;
// at most a few lines a second, the rest counted and reported in summary.
void LogBackgroundException(std::string_view where, std::string_view what);

class Handle;

// Receives the readiness of one descriptor (EPOLLIN/EPOLLOUT/... bits).
class FdWatcher {
 public:
  virtual void OnFdEvents(uint32_t events) = 0;

 protected:
  ~FdWatcher() = default;
};

class Loop {
 public:
  using ThreadMessageHandler = std::function<void(Message&)>;

  // Binds the loop to the calling thread (Current() answers it there).
  // Throws when its descriptors cannot be made.
  Loop();
  // The same without an exception: nullptr with the errno in `error` when
  // the process is out of descriptors (or the system out of memory).
  static std::unique_ptr<Loop> TryCreate(int& error);
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // The loop bound to the calling thread, or nullptr.
  static Loop* Current();

  // The id addressing thread messages to this loop.
  HandleId ThreadId() const { return selfId_; }
  bool IsInLoopThread() const { return std::this_thread::get_id() == owner_; }

  // Any thread. Appends to the FIFO; false only when the loop has ended.
  bool Post(HandleId target, uint32_t message, uintptr_t first = 0, int64_t second = 0);
  bool PostLoopMessage(uint32_t message, uintptr_t first = 0, int64_t second = 0) {
    return Post(selfId_, message, first, second);
  }
  // The same, but when the calling thread runs a loop of its own the wake-up
  // (if one is needed) is sent when that loop's turn ends or before it
  // waits; from any other thread it is Post.
  bool PostBatched(HandleId target, uint32_t message, uintptr_t first = 0, int64_t second = 0);
  // Any thread: posts msgQuit as a thread message; Run returns when it is
  // reached, after the messages posted before it.
  bool Quit() { return PostLoopMessage(msgQuit); }
  // After End() every post fails, every registered id is forgotten and the
  // handles still attached are detached (queued messages are dropped). On
  // the loop's thread, or once no thread runs the loop.
  void End();
  bool Ended() const { return ended_.load(std::memory_order_acquire); }

  // Handles messages addressed to ThreadId() (msgQuit is never passed on).
  void SetThreadMessageHandler(ThreadMessageHandler handler) { threadHandler_ = std::move(handler); }

  // Runs until a msgQuit thread message is taken; the messages behind it
  // stay queued for the next Run.
  void Run();
  // One wait of at most timeoutMs (-1 = no limit) and the work it found;
  // false when a msgQuit was taken.
  bool RunOnce(int timeoutMs);
  // Loop thread: the monotonic time of this turn, read once per turn (for
  // activity stamps, where a turn's length does not matter).
  uint64_t TurnMs() {
    if (turnMs_ == 0) turnMs_ = MonotonicMs();
    return turnMs_;
  }

  // Whether a handle is registered here under `id` (still attached here).
  bool HoldsHandle(HandleId id) const { return handles_.count(id) != 0; }

  // Any thread, once a burst of connections is over: the id registry frees
  // its spare map nodes and sizes its tables to what they hold, and every
  // loop does the same with its own (spare nodes, tables, message queues)
  // at the end of its next turn; a waiting loop is woken for it. What a
  // burst left there is spread over the whole heap, so that the allocator
  // could not give the heap's pages back while it stayed.
  static void ReleaseBurstMemory();

  // Timers: callback on this loop's thread after intervalMs, once or every
  // intervalMs. Ids are never 0 and never reused; KillTimer answers false
  // for an id that is not (or no longer) pending.
  uint64_t SetTimer(uint64_t intervalMs, std::function<void()> callback, bool periodic = false);
  bool KillTimer(uint64_t timerId);

  // Descriptor watchers (edge-triggered). The token identifies the
  // registration: events for a token removed meanwhile are not delivered.
  uint64_t AddFd(int fd, uint32_t events, FdWatcher* watcher);
  void RemoveFd(uint64_t token, int fd);
  // The same for a descriptor its owner closes right after: the close takes
  // it out of the epoll set, which spares a system call per connection.
  // (Should a duplicate of it live on elsewhere, its events still carry the
  // dropped token and are ignored.)
  void ForgetFd(uint64_t token);

 private:
  friend class Handle;
  struct Descriptors {
    int epoll = -1;
    int wake = -1;
    const char* failedCall = "";
  };
  static Descriptors OpenDescriptors();
  explicit Loop(Descriptors fds);
  HandleId RegisterHandle(Handle* handle);
  void UnregisterHandle(HandleId id);
  void Dispatch(Message& message);
  bool Enqueue(const Message& message, bool deferWake);
  void WriteWake();
  // Wakes the loop when it waits and nobody has woken it yet (any thread).
  void Wake();
  // Sends the wake-ups this thread's batched posts deferred.
  static void FlushDeferredWakes();
  void TakeMessages();
  // Loop thread, between turns: what ReleaseBurstMemory asks for.
  void ReleaseSpareMemory();
  void RunTimers();
  int TimerWait(int timeoutMs);

  struct TimerEntry {
    uint64_t due;
    uint64_t id;
  };
  struct TimerInfo {
    uint64_t due;
    uint64_t period;  // 0 = one-shot
    std::shared_ptr<std::function<void()>> callback;
  };

  int epollFd_ = -1;
  int wakeFd_ = -1;
  HandleId selfId_ = 0;
  std::thread::id owner_;
  std::atomic<bool> ended_{false};
  bool quit_ = false;
  uint64_t turnMs_ = 0;  // 0: not read yet in this turn
  uint64_t releasesSeen_ = 0;  // ReleaseBurstMemory requests answered

  std::mutex queueMutex_;
  std::vector<Message> pending_;  // guarded by queueMutex_
  bool sleeping_ = false;         // guarded by queueMutex_: in (or entering) epoll_wait
  bool wakeSent_ = false;         // guarded by queueMutex_: eventfd written since
  std::vector<Message> batch_;    // loop thread only
  size_t batchPos_ = 0;

  ThreadMessageHandler threadHandler_;
  std::unordered_map<HandleId, Handle*> handles_;  // loop thread only
  MapNodeSpares<std::unordered_map<HandleId, Handle*>> handleSpares_;

  std::vector<TimerEntry> timerHeap_;
  std::unordered_map<uint64_t, TimerInfo> timers_;
  uint64_t nextTimerId_ = 1;

  std::unordered_map<uint64_t, FdWatcher*> watchers_;
  MapNodeSpares<std::unordered_map<uint64_t, FdWatcher*>> watcherSpares_;
  uint64_t nextFdToken_ = 1;
};

// Any thread: posts to whatever loop currently holds the id (a handle's or a
// loop's thread id). False when no loop holds it: the id was never issued,
// its handle was detached or destroyed, or its loop ended.
bool PostMessage(HandleId target, uint32_t message, uintptr_t first = 0, int64_t second = 0);
// The same with the wake-up deferred as in Loop::PostBatched.
bool PostMessageBatched(HandleId target, uint32_t message, uintptr_t first = 0, int64_t second = 0);

}  // namespace ky
