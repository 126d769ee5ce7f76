#include "platform/ReadScratch.h"

#include <array>
#include <utility>

namespace ky {

namespace {

struct ReadScratch {
  ByteQueue queue;  // while lent: the borrower's old (empty) queue
  bool lent = false;
};

// Readers nest at most this deep on one thread (a socket, the client that
// reads it, and a spare).
constexpr size_t kScratchesPerThread = 3;

std::array<ReadScratch, kScratchesPerThread>& ThreadReadScratches() {
  thread_local std::array<ReadScratch, kScratchesPerThread> scratches;
  return scratches;
}

// A reader that grew a buffer for a large answer does not leave that much
// behind on the thread.
constexpr size_t kLargestKeptScratch = 256 * 1024;

}  // namespace

bool BorrowReadScratch(ByteQueue& queue) {
  if (!queue.empty()) return false;
  for (ReadScratch& scratch : ThreadReadScratches()) {
    if (scratch.lent) continue;
    queue.Release();
    std::swap(queue, scratch.queue);
    scratch.lent = true;
    return true;
  }
  return false;
}

void GiveBackReadScratch(ByteQueue& queue) {
  // The lent buffers are alike: any lent slot takes this one back.
  for (ReadScratch& scratch : ThreadReadScratches()) {
    if (!scratch.lent) continue;
    ByteQueue kept;
    if (!queue.empty()) kept.Append(queue.data(), queue.size());
    queue.Clear();
    if (queue.capacity() > kLargestKeptScratch) queue.Release();
    std::swap(queue, scratch.queue);
    queue = std::move(kept);
    scratch.lent = false;
    return;
  }
}

}  // namespace ky
