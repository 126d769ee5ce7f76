// A lock that many threads take to read at once and few to change what it
// guards (the cache's index and an entry's facts, read by every hit).
// Readers do not wait for each other, so two workers answering the same
// entry never sleep on it; a waiting writer goes before new readers, so a
// stream of hits cannot hold a store or a clear off for good. A thread
// must not take it to read again while it already reads (a waiting writer
// would stop the second read). Meets Lockable and SharedLockable:
// std::lock_guard and std::unique_lock write, std::shared_lock reads.
#pragma once

#include <pthread.h>

namespace ky {

class ReadMostlyLock {
 public:
  ReadMostlyLock() {
    pthread_rwlockattr_t attributes;
    pthread_rwlockattr_init(&attributes);
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&lock_, &attributes);
    pthread_rwlockattr_destroy(&attributes);
  }
  ~ReadMostlyLock() { pthread_rwlock_destroy(&lock_); }
  ReadMostlyLock(const ReadMostlyLock&) = delete;
  ReadMostlyLock& operator=(const ReadMostlyLock&) = delete;

  void lock() { pthread_rwlock_wrlock(&lock_); }
  bool try_lock() { return pthread_rwlock_trywrlock(&lock_) == 0; }
  void unlock() { pthread_rwlock_unlock(&lock_); }
  void lock_shared() { pthread_rwlock_rdlock(&lock_); }
  bool try_lock_shared() { return pthread_rwlock_tryrdlock(&lock_) == 0; }
  void unlock_shared() { pthread_rwlock_unlock(&lock_); }

 private:
  pthread_rwlock_t lock_;
};

}  // namespace ky
