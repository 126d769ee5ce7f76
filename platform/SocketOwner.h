// The local account behind the other end of a TCP connection whose both
// ends are on this machine, read from the kernel's socket tables
// (NETLINK_SOCK_DIAG): what an address alone cannot tell, since every
// account on the machine can connect from a loopback address; whether that
// socket is one of this process's own (/proc/self/fd); and whether an
// engine opened it (the mark below).
//
// The mark: every engine gives the TCP connections it opens to this machine
// a traffic class of its own (IP_TOS, and IPV6_TCLASS for IPv6), which the
// kernel reports to any account that asks for a socket by its ends. An
// engine's outgoing connection carries what its client sent (a site's back
// end, a content proxy's target or tunnel), and belongs to the engine's
// account, often root; another engine, even one of another account that
// cannot read root's descriptors, tells it by the mark. Loopback packets
// never leave the machine, so the mark means nothing anywhere else; a
// program that sets it on its own connections only marks itself.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <optional>

namespace ky {

// The other end of a TCP connection whose both ends are on this machine.
struct LocalPeer {
  uid_t owner = 0;            // the account that opened the peer's socket
  bool thisProcess = false;   // the peer's socket is one this process holds
  bool engineOpened = false;  // the peer's socket carries the mark: an engine opened it
};

// The traffic class of the mark: DSCP 27, of the pool set aside for
// experimental and local use (RFC 2474), shifted past the two ECN bits.
inline constexpr int kEngineConnectionMark = 27 << 2;

// Marks `fd`, a TCP socket about to connect to `destination`, when that is
// an address of this machine's loopback (127.0.0.0/8, also IPv4-mapped,
// ::1, or an unspecified address, which reaches loopback); a connection
// elsewhere keeps the system's traffic class. False (errno
// set) when the kernel refused the mark: the connection must not go
// unmarked. Every outgoing connection of the engine is made through here
// (Socket::Connect).
bool MarkEngineConnection(int fd, const sockaddr_storage& destination);

// The peer of the connected TCP socket `fd`, when its socket is on this
// machine and still held open by a process. Nothing when it is not found,
// or when it is no longer held by any process (closed, or only its closing
// handshake left): the kernel keeps no owner for those. `thisProcess` tells
// a connection the process opened to itself from one of another program of
// the same account; a peer that this process closes while it is asked is
// nothing, never another program's.
std::optional<LocalPeer> FindLocalPeer(int fd);

}  // namespace ky
