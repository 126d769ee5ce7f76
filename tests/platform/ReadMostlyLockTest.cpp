// The lock the cache's hits read under: readers share it, and a writer
// that waits is not held off by a stream of new readers.
#include "platform/ReadMostlyLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace ky {
namespace {

TEST(ReadMostlyLock, ReadersShareAndAWaitingWriterStopsNewReaders) {
  ReadMostlyLock lock;
  std::shared_lock first(lock);
  // A second reader gets in while the first reads.
  std::thread([&] {
    std::shared_lock second(lock, std::try_to_lock);
    EXPECT_TRUE(second.owns_lock());
  }).join();

  std::atomic<bool> wrote{false};
  std::thread writer([&] {
    std::lock_guard exclusive(lock);
    wrote = true;
  });
  // Once the writer waits, a new reader must wait behind it.
  bool refused = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!refused && std::chrono::steady_clock::now() < deadline) {
    std::thread([&] {
      std::shared_lock later(lock, std::try_to_lock);
      refused = !later.owns_lock();
    }).join();
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(refused) << "new readers still got in while a writer waited";
  EXPECT_FALSE(wrote.load());
  first.unlock();
  writer.join();
  EXPECT_TRUE(wrote.load());
}

}  // namespace
}  // namespace ky
