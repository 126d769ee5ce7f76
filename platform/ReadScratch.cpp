#include "platform/ReadScratch.h"

#include <memory>

namespace ky {

namespace {

// Readers nest at most this deep on one thread (a socket, the client that
// reads it, and a spare).
constexpr unsigned kScratchesPerThread = 3;

// A reader that grew a buffer for a large answer does not leave that much
// behind on the thread.
constexpr size_t kLargestKeptScratch = 256 * 1024;

// The buffers not lent now, on a stack, and how many are out. A reader that
// borrows while no buffer waits makes one (its queue grows at its first
// read) and gives it back like the others.
struct ReadScratches {
  std::unique_ptr<char[]> spare[kScratchesPerThread];
  size_t spareCapacity[kScratchesPerThread] = {};
  unsigned spares = 0;
  unsigned lent = 0;
};

thread_local ReadScratches t_scratches;

}  // namespace

bool BorrowReadScratch(ByteQueue& queue) {
  if (!queue.empty()) return false;
  ReadScratches& scratches = t_scratches;
  if (scratches.lent == kScratchesPerThread) return false;
  ++scratches.lent;
  if (scratches.spares == 0) {
    queue.Release();
  } else {
    --scratches.spares;
    queue.Adopt(std::move(scratches.spare[scratches.spares]), scratches.spareCapacity[scratches.spares]);
  }
  return true;
}

void GiveBackReadScratch(ByteQueue& queue) {
  ReadScratches& scratches = t_scratches;
  if (scratches.lent == 0) return;
  --scratches.lent;
  size_t capacity = 0;
  std::unique_ptr<char[]> storage;
  if (queue.empty()) {
    storage = queue.TakeStorage(capacity);
  } else {
    // What was left unread stays, in memory of just its size.
    ByteQueue kept;
    kept.Append(queue.data(), queue.size());
    storage = queue.TakeStorage(capacity);
    queue = std::move(kept);
  }
  if (capacity == 0 || capacity > kLargestKeptScratch) return;
  scratches.spare[scratches.spares] = std::move(storage);
  scratches.spareCapacity[scratches.spares] = capacity;
  ++scratches.spares;
}

}  // namespace ky
