// Connections whose exchange is over and whose peer closes next: a request
// that asked its server to close (Connection: close) has its whole answer,
// and the server must close after it. Whichever side closes first keeps
// the connection's TIME_WAIT for a minute, and with it a local port: were
// this side to close first, a steady flow of such requests would use up
// the local ports towards a server within seconds. Held until the server's
// close, ours goes second and the TIME_WAIT stays with the server, as it
// does when any client leaves a server that closes.
//
// A connection is held at most kPeerCloseWaitMs and then closed; bytes
// arriving on it (a server out of step) reset it at once. The set belongs
// to the loop the connection is on; the connection stays on that loop, so
// that whoever handed it over may go elsewhere or end meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ky {

class Loop;
class Socket;

constexpr uint64_t kPeerCloseWaitMs = 5000;

// Takes a connected `socket` attached to `loop` (on that loop's thread),
// its events are its own from now on, and closes it once its peer has,
// or after kPeerCloseWaitMs.
void CloseAfterPeer(Loop& loop, std::unique_ptr<Socket> socket);

// Connections the set of `loop` holds now.
size_t PeerCloseWaitCount(Loop& loop);

}  // namespace ky
