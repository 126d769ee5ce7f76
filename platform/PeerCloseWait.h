// Connections whose exchange is over and whose peer closes next: a request
// that asked its server to close (Connection: close) has its whole answer,
// and the server must close after it. Whichever side closes first keeps
// the connection's TIME_WAIT for a minute, and with it a local port: were
// this side to close first, a steady flow of such requests would use up
// the local ports towards a server within seconds. Held until the server's
// close, ours goes second and the TIME_WAIT stays with the server, as it
// does when any client leaves a server that closes.
//
// A server that closes does so within a round trip; one that does not
// (keep-alive whatever was asked) must cost no more than a plain close
// would. So a connection is held at most kPeerCloseWaitMs and then closed,
// and the connections held over all loops are bounded
// (PeerCloseWaitBound): past it the loop's oldest is closed at once, or
// the new one when its loop holds none. Before a shortage of descriptors
// fails a client, on whichever loop, they all let go, and the failed step
// is tried once more after they have (LetPeerCloseWaitsGo); for a while
// after a shortage none is held at all, so that what they gave back stays
// for the clients. Bytes arriving on a held connection (a server out of
// step) reset it at once. The set belongs to the loop the connection is
// on; the connection stays on that loop, so that whoever handed it over
// may go elsewhere or end meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace ky {

class Loop;
class Socket;

constexpr uint64_t kPeerCloseWaitMs = 1000;
// The most connections held at once over all loops, whatever the
// descriptor limit.
constexpr size_t kPeerCloseWaitMost = 1024;
// After a shortage, connections handed over are closed at once for this
// long instead of held.
constexpr uint64_t kShortageHoldMs = kPeerCloseWaitMs;
// The longest a shortage's retry waits for the other loops to let their
// connections go (a loop busy with a long turn).
constexpr uint64_t kShortageEaseMostMs = 50;

// Takes a connected `socket` attached to `loop` (on that loop's thread),
// its events are its own from now on, and closes it once its peer has,
// or after kPeerCloseWaitMs, or sooner as the bound or a shortage asks.
void CloseAfterPeer(Loop& loop, std::unique_ptr<Socket> socket);

// How many connections may be held at once over all loops:
// kPeerCloseWaitMost, or an eighth of the descriptor limit
// (DescriptorLimit) when that is less. Any thread.
size_t PeerCloseWaitBound();

// Connections the set of `loop` holds now.
size_t PeerCloseWaitCount(Loop& loop);
// Connections held now over all loops. Any thread.
size_t PeerCloseWaitTotal();

// Out of descriptors (the calling thread's `loop` found none): every held
// connection is closed, those of `loop` at once, the other loops' at their
// next turn; none is held for kShortageHoldMs from now; and the bound
// follows the descriptor limit as it stands now (ReadDescriptorLimit).
// Answers 0 when none were held anywhere: nothing is freed, and `eased` is
// dropped. Otherwise `eased`, when given, runs on `loop` once every other
// loop has let its connections go (or after kShortageEaseMostMs, should
// one be slow to turn), and never from within this call: the moment to
// try the failed step once more. It runs unless `loop` ends first, or its
// owner goes first and cancels it with the id answered (never 0).
uint64_t LetPeerCloseWaitsGo(Loop& loop, std::function<void()> eased = nullptr);
// The `eased` of the call that answered `id` will not run. On `loop`'s
// thread.
void CancelPeerCloseRetry(Loop& loop, uint64_t id);

}  // namespace ky
