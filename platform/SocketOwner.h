// The local account behind the other end of a TCP connection whose both
// ends are on this machine, read from the kernel's socket tables
// (NETLINK_SOCK_DIAG): what an address alone cannot tell, since every
// account on the machine can connect from a loopback address, and whether
// that socket is one of this process's own (/proc/self/fd).
#pragma once

#include <sys/types.h>

#include <optional>

namespace ky {

// The other end of a TCP connection whose both ends are on this machine.
struct LocalPeer {
  uid_t owner = 0;           // the account that opened the peer's socket
  bool thisProcess = false;  // the peer's socket is one this process holds
};

// The peer of the connected TCP socket `fd`, when its socket is on this
// machine and still held open by a process. Nothing when it is not found,
// or when it is no longer held by any process (closed, or only its closing
// handshake left): the kernel keeps no owner for those. `thisProcess` tells
// a connection the process opened to itself from one of another program of
// the same account; a peer that this process closes while it is asked is
// nothing, never another program's.
std::optional<LocalPeer> FindLocalPeer(int fd);

}  // namespace ky
