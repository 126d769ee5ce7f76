// Loop internals. The id registry (id -> loop) is global, split into shards
// by id so that the threads attaching, detaching and posting for different
// connections rarely meet on one lock. A post pushes while it still holds its
// id's shard, and a loop leaves the registry (End) by erasing each of its ids
// under that id's shard, so a post never reaches a freed loop.
#include "platform/Loop.h"

#include "platform/Handle.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace ky {

namespace {

thread_local Loop* tCurrentLoop = nullptr;
// Thread ids of the loops this thread's batched posts still have to wake.
thread_local std::vector<HandleId> tDeferredWakes;

std::atomic<uint64_t> gNextHandleId{1};
// ReleaseBurstMemory requests so far; each loop answers the ones it has not.
std::atomic<uint64_t> gReleaseRequests{0};

// Room a loop's message queues keep (and come back to after a burst).
constexpr size_t kQueueReserve = 256;

struct RegistryShard {
  alignas(64) std::mutex mutex;
  std::unordered_map<HandleId, Loop*> loops;
  MapNodeSpares<std::unordered_map<HandleId, Loop*>> spares;  // guarded by mutex
};

constexpr size_t kRegistryShards = 64;

struct Registry {
  RegistryShard shards[kRegistryShards];
};

Registry& GetRegistry() {
  static Registry* registry = new Registry;  // never destroyed: posts may run during exit
  return *registry;
}

// Ids are issued in sequence, so consecutive ones land in different shards.
RegistryShard& ShardOf(HandleId id) { return GetRegistry().shards[id % kRegistryShards]; }

HandleId NewHandleId() { return gNextHandleId.fetch_add(1, std::memory_order_relaxed); }

void RegistryAdd(HandleId id, Loop* loop) {
  RegistryShard& r = ShardOf(id);
  std::lock_guard lock(r.mutex);
  r.spares.Set(r.loops, id, loop);
}

void RegistryRemove(HandleId id) {
  RegistryShard& r = ShardOf(id);
  std::lock_guard lock(r.mutex);
  r.spares.Erase(r.loops, id);
}

// A queue grown for a burst moves into a buffer of the reserved size;
// `larger` is left with the grown one.
void MoveToReservedQueue(std::vector<Message>& queue, std::vector<Message>& larger) {
  if (queue.capacity() <= kQueueReserve || queue.size() > kQueueReserve) return;
  larger.clear();
  larger.reserve(kQueueReserve);
  larger.assign(queue.begin(), queue.end());
  queue.swap(larger);
}

[[noreturn]] void ThrowErrno(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

bool TimerLater(const auto& a, const auto& b) {
  return a.due != b.due ? a.due > b.due : a.id > b.id;
}

}  // namespace

uint64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void LogBackgroundException(std::string_view where, std::string_view what) {
  static std::mutex mutex;
  static uint64_t windowStart = 0;
  static unsigned inWindow = 0;
  static uint64_t suppressed = 0;
  constexpr unsigned kLinesPerSecond = 5;
  std::lock_guard lock(mutex);
  uint64_t now = MonotonicMs();
  if (now - windowStart >= 1000) {
    if (suppressed > 0)
      std::fprintf(stderr, "ky: %llu further handler exceptions not shown\n",
                   static_cast<unsigned long long>(suppressed));
    windowStart = now;
    inWindow = 0;
    suppressed = 0;
  }
  if (inWindow >= kLinesPerSecond) {
    ++suppressed;
    return;
  }
  ++inWindow;
  std::fprintf(stderr, "ky: exception in %.*s: %.*s\n", static_cast<int>(where.size()), where.data(),
               static_cast<int>(what.size()), what.data());
}

namespace {

// Posts through the loop that holds the id now, under the id's shard.
bool PostThroughRegistry(bool (Loop::*post)(HandleId, uint32_t, uintptr_t, int64_t), HandleId target,
                         uint32_t message, uintptr_t first, int64_t second) {
  RegistryShard& r = ShardOf(target);
  std::lock_guard lock(r.mutex);
  auto it = r.loops.find(target);
  if (it == r.loops.end()) return false;
  return (it->second->*post)(target, message, first, second);
}

}  // namespace

bool PostMessage(HandleId target, uint32_t message, uintptr_t first, int64_t second) {
  return PostThroughRegistry(&Loop::Post, target, message, first, second);
}

bool PostMessageBatched(HandleId target, uint32_t message, uintptr_t first, int64_t second) {
  return PostThroughRegistry(&Loop::PostBatched, target, message, first, second);
}

// The loop's epoll and wake-up descriptors; -1 with errno set (and nothing
// left open) when the process or the system has none to give.
Loop::Descriptors Loop::OpenDescriptors() {
  Descriptors fds;
  fds.epoll = epoll_create1(EPOLL_CLOEXEC);
  if (fds.epoll < 0) {
    fds.failedCall = "epoll_create1";
    return fds;
  }
  fds.wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = 0;  // token 0 is the wake-up descriptor
  if (fds.wake < 0 || epoll_ctl(fds.epoll, EPOLL_CTL_ADD, fds.wake, &ev) != 0) {
    const int error = errno;
    fds.failedCall = fds.wake < 0 ? "eventfd" : "epoll_ctl";
    if (fds.wake >= 0) close(fds.wake);
    close(fds.epoll);
    fds.epoll = fds.wake = -1;
    errno = error;
  }
  return fds;
}

Loop::Loop() : Loop(OpenDescriptors()) {}

Loop::Loop(Descriptors fds) : epollFd_(fds.epoll), wakeFd_(fds.wake), owner_(std::this_thread::get_id()) {
  if (epollFd_ < 0) ThrowErrno(fds.failedCall);
  pending_.reserve(kQueueReserve);
  batch_.reserve(kQueueReserve);
  releasesSeen_ = gReleaseRequests.load(std::memory_order_relaxed);
  selfId_ = NewHandleId();
  RegistryAdd(selfId_, this);
  if (tCurrentLoop == nullptr) tCurrentLoop = this;
}

std::unique_ptr<Loop> Loop::TryCreate(int& error) {
  Descriptors fds = OpenDescriptors();
  if (fds.epoll < 0) {
    error = errno;
    return nullptr;
  }
  error = 0;
  return std::unique_ptr<Loop>(new Loop(fds));
}

Loop::~Loop() {
  End();
  if (tCurrentLoop == this) tCurrentLoop = nullptr;
  close(wakeFd_);
  close(epollFd_);
}

Loop* Loop::Current() { return tCurrentLoop; }

bool Loop::Post(HandleId target, uint32_t message, uintptr_t first, int64_t second) {
  return Enqueue(Message{message, first, second, target}, false);
}

bool Loop::PostBatched(HandleId target, uint32_t message, uintptr_t first, int64_t second) {
  // Without a loop of its own the poster has no turn that would send it.
  return Enqueue(Message{message, first, second, target}, tCurrentLoop != nullptr && tCurrentLoop != this);
}

bool Loop::Enqueue(const Message& message, bool deferWake) {
  bool wake;
  {
    std::lock_guard lock(queueMutex_);
    if (ended_.load(std::memory_order_relaxed)) return false;
    pending_.push_back(message);
    // A loop that is not waiting looks at the queue before it waits again
    // (that covers every post from its own thread); one that waits needs a
    // single wake-up however many posts follow.
    wake = sleeping_ && !wakeSent_;
    if (wake && !deferWake) wakeSent_ = true;
  }
  if (wake) {
    if (!deferWake) {
      WriteWake();
    } else if (std::find(tDeferredWakes.begin(), tDeferredWakes.end(), selfId_) == tDeferredWakes.end()) {
      tDeferredWakes.push_back(selfId_);
    }
  }
  return true;
}

void Loop::WriteWake() {
  uint64_t one = 1;
  // Cannot fail short of a counter overflow; a failure only delays the wake-up.
  [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
}

void Loop::Wake() {
  {
    std::lock_guard lock(queueMutex_);
    if (ended_.load(std::memory_order_relaxed) || !sleeping_ || wakeSent_) return;
    wakeSent_ = true;
  }
  WriteWake();
}

void Loop::FlushDeferredWakes() {
  if (tDeferredWakes.empty()) return;
  std::vector<HandleId> targets;
  targets.swap(tDeferredWakes);
  // Through the registry: a target may have ended meanwhile.
  for (HandleId id : targets) {
    RegistryShard& r = ShardOf(id);
    std::lock_guard lock(r.mutex);
    auto it = r.loops.find(id);
    if (it != r.loops.end()) it->second->Wake();
  }
  targets.clear();
  if (tDeferredWakes.empty()) tDeferredWakes.swap(targets);  // keeps the capacity
}

void Loop::End() {
  if (tCurrentLoop == this) FlushDeferredWakes();
  {
    std::lock_guard lock(queueMutex_);
    if (ended_.load(std::memory_order_relaxed)) return;
    ended_.store(true, std::memory_order_release);
    pending_.clear();
  }
  RegistryRemove(selfId_);
  for (auto& [id, handle] : handles_) RegistryRemove(id);
  auto handles = std::move(handles_);
  handles_.clear();
  for (auto& [id, handle] : handles) {
    handle->loop_ = nullptr;
    handle->id_ = 0;
    handle->LoopEnded();
  }
  batch_.clear();
  batchPos_ = 0;
  timers_.clear();
  timerHeap_.clear();
  watchers_.clear();
  if (tCurrentLoop == this) tCurrentLoop = nullptr;
}

HandleId Loop::RegisterHandle(Handle* handle) {
  HandleId id = NewHandleId();
  if (ended_.load(std::memory_order_acquire)) return 0;
  handleSpares_.Set(handles_, id, handle);
  RegistryAdd(id, this);
  return id;
}

void Loop::UnregisterHandle(HandleId id) {
  handleSpares_.Erase(handles_, id);
  RegistryRemove(id);
}

void Loop::Run() {
  while (RunOnce(-1)) {
  }
}

void Loop::TakeMessages() {
  if (batchPos_ < batch_.size()) return;
  batch_.clear();
  batchPos_ = 0;
  std::lock_guard lock(queueMutex_);
  batch_.swap(pending_);
}

void Loop::Dispatch(Message& message) {
  if (message.target == selfId_) {
    if (message.message == msgQuit) {
      quit_ = true;
      return;
    }
    if (threadHandler_) threadHandler_(message);
    return;
  }
  auto it = handles_.find(message.target);
  if (it == handles_.end()) return;  // detached or destroyed meanwhile
  it->second->DeliverMessage(message);
}

int Loop::TimerWait(int timeoutMs) {
  if (timerHeap_.empty()) return timeoutMs;
  uint64_t now = MonotonicMs();
  uint64_t due = timerHeap_.front().due;
  int untilDue = due <= now ? 0 : static_cast<int>(std::min<uint64_t>(due - now, 1u << 30));
  return timeoutMs < 0 ? untilDue : std::min(timeoutMs, untilDue);
}

bool Loop::RunOnce(int timeoutMs) {
  if (ended_.load(std::memory_order_acquire)) return false;
  quit_ = false;
  if (tCurrentLoop == nullptr) tCurrentLoop = this;
  if (tCurrentLoop == this) FlushDeferredWakes();  // before this thread may wait
  const bool batchLeft = batchPos_ < batch_.size();
  const int timerWait = batchLeft ? 0 : TimerWait(timeoutMs);
  int wait = 0;
  {
    std::lock_guard lock(queueMutex_);
    // Posts from this thread did not wake it; from here on a post wakes it.
    if (!batchLeft && pending_.empty() && timerWait != 0) {
      wait = timerWait;
      sleeping_ = true;
      wakeSent_ = false;
    }
  }

  epoll_event events[64];
  int count = epoll_wait(epollFd_, events, 64, wait);
  if (count < 0 && errno != EINTR) ThrowErrno("epoll_wait");
  turnMs_ = 0;
  if (wait != 0) {
    std::lock_guard lock(queueMutex_);
    sleeping_ = false;
  }
  for (int i = 0; i < count; ++i) {
    uint64_t token = events[i].data.u64;
    if (token == 0) {
      uint64_t value;
      [[maybe_unused]] ssize_t n = read(wakeFd_, &value, sizeof value);
      continue;
    }
    auto it = watchers_.find(token);
    if (it == watchers_.end()) continue;  // removed by an earlier event of this batch
    try {
      it->second->OnFdEvents(events[i].events);
    } catch (const std::exception& e) {
      LogBackgroundException("descriptor event", e.what());
    } catch (...) {
      LogBackgroundException("descriptor event", "unknown exception");
    }
  }

  // The wake-up counter was read above, before the swap, so a post made after
  // the swap always writes it again. What the handlers post meanwhile (a
  // socket's own pump, a connection handed back) runs in this turn too, once
  // more at most, so that descriptors are not starved; that spares a poll of
  // the epoll set per round.
  for (int round = 0; round < 2; ++round) {
    TakeMessages();
    while (batchPos_ < batch_.size() && !quit_ && !ended_.load(std::memory_order_relaxed)) {
      Message message = batch_[batchPos_++];
      try {
        Dispatch(message);
      } catch (const std::exception& e) {
        LogBackgroundException("message handler", e.what());
      } catch (...) {
        LogBackgroundException("message handler", "unknown exception");
      }
    }
    if (quit_ || ended_.load(std::memory_order_relaxed)) break;
  }

  if (!quit_) RunTimers();
  if (tCurrentLoop == this) FlushDeferredWakes();
  if (releasesSeen_ != gReleaseRequests.load(std::memory_order_relaxed)) ReleaseSpareMemory();
  return !quit_;
}

void Loop::ReleaseBurstMemory() {
  gReleaseRequests.fetch_add(1, std::memory_order_relaxed);
  for (RegistryShard& r : GetRegistry().shards) {
    std::lock_guard lock(r.mutex);
    r.spares.Release();
    r.loops.rehash(0);
    // A loop is registered under its own id as well as its handles'.
    for (auto& [id, loop] : r.loops) {
      if (id == loop->selfId_) loop->Wake();
    }
  }
}

void Loop::ReleaseSpareMemory() {
  releasesSeen_ = gReleaseRequests.load(std::memory_order_relaxed);
  handleSpares_.Release();
  watcherSpares_.Release();
  handles_.rehash(0);
  watchers_.rehash(0);
  timers_.rehash(0);
  timerHeap_.shrink_to_fit();
  std::vector<Message> larger;  // freed outside the lock
  if (batchPos_ >= batch_.size()) {
    batch_.clear();
    batchPos_ = 0;
    MoveToReservedQueue(batch_, larger);
  }
  larger = {};
  {
    std::lock_guard lock(queueMutex_);
    MoveToReservedQueue(pending_, larger);
  }
}

uint64_t Loop::SetTimer(uint64_t intervalMs, std::function<void()> callback, bool periodic) {
  uint64_t id = nextTimerId_++;
  uint64_t due = MonotonicMs() + intervalMs;
  uint64_t period = periodic ? std::max<uint64_t>(intervalMs, 1) : 0;
  timers_.emplace(id, TimerInfo{due, period, std::make_shared<std::function<void()>>(std::move(callback))});
  timerHeap_.push_back(TimerEntry{due, id});
  std::push_heap(timerHeap_.begin(), timerHeap_.end(), [](const TimerEntry& a, const TimerEntry& b) { return TimerLater(a, b); });
  return id;
}

bool Loop::KillTimer(uint64_t timerId) {
  // The heap entry stays and is skipped when it comes up.
  return timers_.erase(timerId) > 0;
}

void Loop::RunTimers() {
  auto later = [](const TimerEntry& a, const TimerEntry& b) { return TimerLater(a, b); };
  uint64_t now = MonotonicMs();
  // At most as many runs as timers were pending: a callback that sets a
  // due timer cannot keep this turn going.
  size_t budget = timerHeap_.size();
  while (budget-- > 0 && !timerHeap_.empty() && timerHeap_.front().due <= now && !quit_) {
    TimerEntry entry = timerHeap_.front();
    std::pop_heap(timerHeap_.begin(), timerHeap_.end(), later);
    timerHeap_.pop_back();
    auto it = timers_.find(entry.id);
    if (it == timers_.end() || it->second.due != entry.due) continue;  // killed or stale
    std::shared_ptr<std::function<void()>> callback = it->second.callback;
    if (it->second.period > 0) {
      // A late tick is not repeated: the next one is a full period from now.
      uint64_t next = std::max(entry.due + it->second.period, now + 1);
      it->second.due = next;
      timerHeap_.push_back(TimerEntry{next, entry.id});
      std::push_heap(timerHeap_.begin(), timerHeap_.end(), later);
    } else {
      timers_.erase(it);
    }
    try {
      (*callback)();
    } catch (const std::exception& e) {
      LogBackgroundException("timer", e.what());
    } catch (...) {
      LogBackgroundException("timer", "unknown exception");
    }
  }
}

uint64_t Loop::AddFd(int fd, uint32_t events, FdWatcher* watcher) {
  uint64_t token = nextFdToken_++;
  epoll_event ev{};
  ev.events = events | EPOLLET;
  ev.data.u64 = token;
  if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) != 0) return 0;
  watcherSpares_.Set(watchers_, token, watcher);
  return token;
}

void Loop::RemoveFd(uint64_t token, int fd) {
  if (token == 0) return;
  watcherSpares_.Erase(watchers_, token);
  epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
}

void Loop::ForgetFd(uint64_t token) { watcherSpares_.Erase(watchers_, token); }

}  // namespace ky
