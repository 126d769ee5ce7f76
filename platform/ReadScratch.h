// A few read buffers per thread, each lent to one reader at a time. A
// connection reads the network into one, its owner parses there, and the
// connection keeps in a queue of its own only what was left unread:
// thousands of idle keep-alive connections then hold no read buffer each,
// and a request read and parsed whole in one read costs no extra copy. A
// socket and the HTTP client reading from it hold one each.
//
// Use (on one thread, the reader's loop): BorrowReadScratch into an empty
// queue; read and consume; GiveBackReadScratch before the reader leaves the
// thread, is destroyed, or returns to its loop. While all are lent a
// borrow fails and the reader reads into its own queue.
#pragma once

#include "platform/ByteQueue.h"

namespace ky {

// Swaps a buffer of the thread's (empty, with its room) into `queue`, whose
// own memory is given back; false, with `queue` unchanged, when `queue`
// holds bytes or every buffer is lent.
bool BorrowReadScratch(ByteQueue& queue);
// Takes the borrowed buffer back out of `queue` and leaves there a copy of
// the bytes it still held (in memory of just their size, or none).
void GiveBackReadScratch(ByteQueue& queue);

}  // namespace ky
