// Messages that cross threads in the engine: thread messages to listener and
// worker threads, handle messages to the server container, and the first
// number of the range each connection uses for its private messages.
//
// Posting: the hand-overs of connections and the requests that end a thread
// or its connections are posted once and cannot be lost while the target
// loop runs (our loop's queue has no size limit, so a post fails only when
// the target has ended, and the sender then keeps what it meant to hand
// over). Ticks and counters are posted once; a lost one is simply missing.
#pragma once

#include "platform/Loop.h"

#include <cstdint>

namespace ky {

// Thread messages (addressed to a loop's thread id).
// first: the container's tick counter in milliseconds, carried in the
// message itself so that a failed post loses nothing; second 0.
inline constexpr uint32_t msgListenerTick = kMessageRangeHigh + 101;        // 0x8065
// first: connection object; second: its back-end client object or 0.
inline constexpr uint32_t msgConnectionReturned = kMessageRangeHigh + 105;  // 0x8069
// first: connection object; second: accepted socket descriptor.
inline constexpr uint32_t msgNewConnection = kMessageRangeHigh + 120;       // 0x8078
// first: connection object; second: its back-end client object or 0.
inline constexpr uint32_t msgConnectionFinished = kMessageRangeHigh + 121;  // 0x8079
// first 0, second 0.
inline constexpr uint32_t msgWorkerTick = kMessageRangeHigh + 122;          // 0x807A
// first: 0 = every connection of the worker, else the connection to close.
inline constexpr uint32_t msgCloseConnections = kMessageRangeHigh + 123;    // 0x807B

// Messages to the server container's handle (posted once, never retried).
// first: new TrafficTotals (the receiver frees it); second: the site.
inline constexpr uint32_t msgHttpTraffic = kMessageRangeLow + 121;         // 1145
inline constexpr uint32_t msgHttpsTraffic = kMessageRangeLow + 122;        // 1146
// first: current connection count; second: the site.
inline constexpr uint32_t msgHttpClientCount = kMessageRangeLow + 123;     // 1147
inline constexpr uint32_t msgHttpsClientCount = kMessageRangeLow + 124;    // 1148
// first: new TrafficTotals; second: the content proxy.
inline constexpr uint32_t msgContentTraffic = kMessageRangeLow + 125;      // 1149
// first: current connection count; second: the content proxy.
inline constexpr uint32_t msgContentClientCount = kMessageRangeLow + 126;  // 1150
// To the administration server's own handle: move its listeners to the
// pending address and ports.
inline constexpr uint32_t msgRestartAdminServer = kMessageRangeLow + 127;  // 1151

// Private messages of a connection start here, so they never collide with
// the numbers above. A connection's messages go to its own handle id, so
// every connection may use the same numbers.
inline constexpr uint32_t kFirstConnectionMessage = kMessageRangeHigh + 200;  // 0x80C8
// Posted to a connection to make it close. first kCloseToMakeRoom: a full
// listener took it out of its list for a new client; second: the age in
// milliseconds from which its unfinished head may go (0: any); it closes
// only while it still waits to close, idle, or on such a head.
inline constexpr uint32_t msgConnClose = kFirstConnectionMessage;
inline constexpr uintptr_t kCloseToMakeRoom = 1;
// Never posted: the worker calls the connection's DeliverMessage with it once a
// second (message.first: the connection).
inline constexpr uint32_t msgConnTick = kFirstConnectionMessage + 1;
// Posted to a connection to resume its suspended request (first: the
// suspension's serial; second: the result).
inline constexpr uint32_t msgConnRequestResume = kFirstConnectionMessage + 2;
// Posted to a throttled connection by itself after a tick: held transfers
// may go on.
inline constexpr uint32_t msgConnThrottleResume = kFirstConnectionMessage + 3;
// The connection classes number their own messages from here.
inline constexpr uint32_t kFirstClassConnectionMessage = kFirstConnectionMessage + 4;

// Blocks carried by pointer: allocated by the sender, freed by the receiver
// (or by the sender when the post fails).
struct TrafficTotals {
  uint64_t uploadBytes = 0;    // received from clients
  uint64_t downloadBytes = 0;  // sent to clients
};

// Posts a block to a thread; frees it when the post fails.
template <class Block>
bool PostBlock(HandleId target, uint32_t message, Block* block, int64_t second = 0) {
  if (PostMessage(target, message, reinterpret_cast<uintptr_t>(block), second)) return true;
  delete block;
  return false;
}

}  // namespace ky
