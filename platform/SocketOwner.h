// The local account behind the other end of a TCP connection whose both
// ends are on this machine, read from the kernel's socket tables
// (NETLINK_SOCK_DIAG): what an address alone cannot tell, since every
// account on the machine can connect from a loopback address.
#pragma once

#include <sys/types.h>

#include <optional>

namespace ky {

// The uid that owns the peer's socket of the connected TCP socket `fd`,
// when that socket is on this machine and still held open by a process.
// Nothing when it is not found, or when it is no longer held by any
// process (closed, or only its closing handshake left): the kernel keeps
// no owner for those.
std::optional<uid_t> LocalPeerOwner(int fd);

}  // namespace ky
