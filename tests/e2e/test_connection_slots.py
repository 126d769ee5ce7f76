"""Connection slots under a slow-head attack, on a site and on a content
proxy alike: an address's connections are counted from the accept while
their heads are still arriving, so with ConnectionsPerIP 3 the fourth
connection of one address is closed at once while its three heads are
still arriving, and another address is served meanwhile; once one of the
three has gone the address is served again. (Connections whose head is
complete count for nothing here: test_requests_per_address.py.) When
every slot of the listener (a client limit of 6) holds a head that does not
end, a new client still gets in: the connection whose head has been
unfinished longest is closed to make room. The clients come from their own
addresses on 127.0.0.0/8."""
import os
import select
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish, status_line, wait_for  # noqa: E402
from cp_setup import content_proxy  # noqa: E402
from rp_setup import reverse_proxy_site  # noqa: E402

PER_ADDRESS = 3
SLOTS = 6


def connect_from(address, port):
    return socket.create_connection(("127.0.0.1", port), timeout=10, source_address=(address, 0))


def state_of(sock):
    """"open", "closed" (end of stream or a reset, no answer) or "answered"
    (the engine sent something: the overload answer)."""
    sock.setblocking(False)
    try:
        return "closed" if sock.recv(4096) == b"" else "answered"
    except BlockingIOError:
        return "open"
    except ConnectionResetError:
        return "closed"
    finally:
        sock.settimeout(10)


def wait_closed(socks, timeout):
    """The sockets of `socks` the engine closed without an answer within
    `timeout` (as soon as one is)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        readable, _, _ = select.select(socks, [], [], 0.1)
        closed = [sock for sock in readable if state_of(sock) == "closed"]
        if closed:
            return closed
    return []


def heads_still_arriving(addresses, port, head):
    socks = []
    for address in addresses:
        sock = connect_from(address, port)
        sock.sendall(head)
        socks.append(sock)
    return socks


def one_address_holds_its_share(name, port, request, head):
    held = heads_still_arriving(["127.0.0.2"] * (PER_ADDRESS + 1), port, head)
    try:
        closed = wait_closed(held, 5)
        check(len(closed) == 1, f"{name}: {len(closed)} of the address's {PER_ADDRESS + 1} connections closed")
        others = [sock for sock in held if sock not in closed]
        check(all(state_of(sock) == "open" for sock in others), f"{name}: the address's first three were ended")
        status = status_line(port, request, source="127.0.0.3")
        check(status.startswith("HTTP/1.1 200"), f"{name}: another address meanwhile: {status!r}")
        # One of the three goes: the address has room again.
        others[0].close()
        served = wait_for(lambda: status_line(port, request, source="127.0.0.2").startswith("HTTP/1.1 200"), timeout=10)
        check(served, f"{name}: the address once one of its connections left: "
                      f"{status_line(port, request, source='127.0.0.2')!r}")
    finally:
        for sock in held:
            sock.close()


def slowest_heads_make_room(name, port, request, head):
    held = heads_still_arriving([f"127.0.0.{10 + i}" for i in range(SLOTS)], port, head)
    states = {sock: "open" for sock in held}
    statuses = []

    def newcomer_made_room():
        """One newcomer; true once it has closed a slow head to get in. A
        newcomer served without that found a slot some connection of the
        engine's start had held: one more head fills it."""
        statuses.append(status_line(port, request, source="127.0.0.200"))
        for sock, state in states.items():
            if state == "open":
                states[sock] = state_of(sock)
        if "closed" in states.values():
            return True
        if statuses[-1].startswith("HTTP/1.1 200"):
            more = heads_still_arriving([f"127.0.0.{10 + len(states)}"], port, head)[0]
            states[more] = "open"
        return False

    try:
        # The heads become slow a little later; until then a newcomer finds
        # the listener full. The wait ends long before any time-out would
        # end a head.
        made_room = wait_for(newcomer_made_room, timeout=8)
        check(made_room and statuses[-1].startswith("HTTP/1.1 200") and
              all(s.startswith(("HTTP/1.1 200", "HTTP/1.0 503")) for s in statuses),
              f"{name}: a newcomer while every slot held a slow head: {statuses[-5:]!r}, heads {list(states.values())}")
    finally:
        for sock in states:
            sock.close()


# Each part on an engine of its own, whose slots no earlier part holds. The
# request time-outs would end the heads too, later: they are set beyond the
# scenario's waits.
SITE_REQUEST = b"GET /echo HTTP/1.1\r\nHost: site.test\r\nConnection: close\r\n\r\n"
SITE_HEAD = b"GET /echo HTTP/1.1\r\nHost: site.test\r\n"
for part in (one_address_holds_its_share, slowest_heads_make_room):
    with reverse_proxy_site(https=False, server_data=f"WebServerConnections65={SLOTS}\n",
                            default=f"ConnectionsPerIP={PER_ADDRESS}\n",
                            listener="Keep-Alive Enabled=1\nKeep-Alive Timeout=30\nRequest Timeout=60\n") as site:
        part("site", site["http"], SITE_REQUEST, SITE_HEAD)

for part in (one_address_holds_its_share, slowest_heads_make_room):
    with content_proxy(extra_settings=f"WebServerConnections65={SLOTS}\nConnectionsPerIP={PER_ADDRESS}\n",
                       request_timeout=60) as proxy:
        origin = f"127.0.0.1:{proxy['echo']}"
        request = f"GET http://{origin}/echo HTTP/1.1\r\nHost: {origin}\r\nConnection: close\r\n\r\n".encode()
        head = f"GET http://{origin}/echo HTTP/1.1\r\nHost: {origin}\r\n".encode()
        part("content proxy", proxy["proxy"], request, head)

finish()
