"""Connection slots under a slow-head attack and under idle kept-alive
clients, on a site and on a content proxy alike. An address's connections
whose heads are slow (unfinished for two seconds) are counted, so with
ConnectionsPerIP 3 the one of four such connections of one address that
turns slow last is closed, while the address's prompt requests and another
address are served all along. (Connections whose head is complete count
for nothing here: test_requests_per_address.py.) When every slot of the
listener (a client limit of 6) holds a head that does not end, a new client
still gets in: the connection whose head has been unfinished longest is
closed to make room. When the slots hold kept-alive connections idle after
one request each (and one whose request the back end holds), a client of
another address gets in at once: the connections idle longest are closed,
one for each newcomer at most, and never the one whose request is in
progress. When one address crowds a listener (a client limit of 20,
ConnectionsPerIP 2), another address is served all along: while the first
keeps reopening heads of one byte each before they turn slow, and while it
leaves connections open after their answers (a request the back end holds,
then the 403 page of each further one, followed by bytes the engine reads
and drops until the client closes, which it never does). When an address
beyond its share fills a listener (a client limit of 3, ConnectionsPerIP
2) with a request in progress, a head still arriving and, answered after
that head began, a kept connection now idle, a newcomer of another
address is served in place of the idle connection: the head, though it
has waited longer, is still read and answered. The clients come from
their own addresses on 127.0.0.0/8."""
from collections import Counter
import os
import select
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish, status_line, tcp_states, wait_for  # noqa: E402
from cp_setup import content_proxy  # noqa: E402
from listeners import both  # noqa: E402
from rp_setup import reverse_proxy_site  # noqa: E402

PER_ADDRESS = 3
SLOTS = 6
# The listener one address crowds: its client limit and ConnectionsPerIP.
ROOM = 20
SHARE = 2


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


def engine_holds_from(address, port):
    """Whether a connection from `address` to the listener on `port` is
    still open on the engine's side (established, or its client's close
    not yet followed by the engine's)."""
    held = {"01", "08"}  # ESTABLISHED, CLOSE_WAIT
    return any(state in held for state in tcp_states(local_port=port, remote_address=address))


def heads_still_arriving(addresses, port, head):
    socks = []
    for address in addresses:
        sock = connect_from(address, port)
        sock.sendall(head)
        socks.append(sock)
    return socks


def read_status(sock):
    """The status line of one answer with a Content-Length body on a kept
    connection; "" when it ended before the answer was whole."""
    data = b""
    try:
        while b"\r\n\r\n" not in data:
            piece = sock.recv(65536)
            if not piece:
                return ""
            data += piece
        head, _, body = data.partition(b"\r\n\r\n")
        length = next((int(line.split(b":", 1)[1]) for line in head.split(b"\r\n")
                       if line.lower().startswith(b"content-length:")), 0)
        while len(body) < length:
            piece = sock.recv(65536)
            if not piece:
                return ""
            body += piece
        return head.split(b"\r\n", 1)[0].decode("latin-1")
    except OSError:
        return ""


def one_address_holds_its_share(name, port, make):
    held = heads_still_arriving(["127.0.0.2"] * (PER_ADDRESS + 1), port, make(b"/echo", b""))
    try:
        # Before they turn slow the address's prompt requests are served as any.
        status = status_line(port, make(b"/echo"), source="127.0.0.2")
        check(status.startswith("HTTP/1.1 200"), f"{name}: the address while its heads arrive: {status!r}")
        closed = wait_closed(held, 8)
        check(len(closed) == 1, f"{name}: {len(closed)} of the address's {PER_ADDRESS + 1} slow heads closed")
        others = [sock for sock in held if sock not in closed]
        check(all(state_of(sock) == "open" for sock in others), f"{name}: the address's other slow heads were ended")
        for source in ("127.0.0.3", "127.0.0.2"):
            status = status_line(port, make(b"/echo"), source=source)
            check(status.startswith("HTTP/1.1 200"), f"{name}: {source} while 127.0.0.2 holds its share of slow "
                                                     f"heads: {status!r}")
    finally:
        for sock in held:
            sock.close()


def slowest_heads_make_room(name, port, make):
    request, head = make(b"/echo"), make(b"/echo", b"")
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


def idle_connections_make_room(name, port, make):
    in_progress = connect_from("127.0.0.1", port)
    in_progress.sendall(make(b"/never", b"\r\n"))
    idle = []
    try:
        for _ in range(SLOTS - 1):
            sock = connect_from("127.0.0.1", port)
            idle.append(sock)
            sock.sendall(make(b"/echo", b"\r\n"))
            status = read_status(sock)
            check(status.startswith("HTTP/1.1 200"), f"{name}: a kept connection's request: {status!r}")
        newcomers = 3
        statuses = [status_line(port, make(b"/echo"), source="127.0.0.2") for _ in range(newcomers)]
        check(all(s.startswith("HTTP/1.1 200") for s in statuses),
              f"{name}: another address while the slots hold idle connections: {statuses!r}")
        states = []

        def oldest_went_first():
            states[:] = [state_of(sock) for sock in idle]
            gone = states.count("closed")
            return 1 <= gone <= newcomers and states == ["closed"] * gone + ["open"] * (len(idle) - gone)

        check(wait_for(oldest_went_first, timeout=5), f"{name}: the idle connections, oldest first: {states}")
        check(state_of(in_progress) == "open", f"{name}: the connection whose request is in progress was ended")
        for sock, state in zip(idle, states):
            if state == "open":
                sock.sendall(make(b"/echo", b"\r\n"))
                status = read_status(sock)
                check(status.startswith("HTTP/1.1 200"), f"{name}: a kept connection left open: {status!r}")
    finally:
        for sock in [in_progress] + idle:
            sock.close()


class Crowd(threading.Thread):
    """Connections of one address, one opened every `interval` seconds
    while it runs: each sends `opening`, reads nothing, and is closed `life`
    seconds after its connect (None: when the crowd stops)."""

    def __init__(self, port, address, opening, interval, life=None):
        super().__init__(daemon=True)
        self.port, self.address, self.opening, self.interval, self.life = port, address, opening, interval, life
        self.stopping = threading.Event()
        self.opened = 0

    def run(self):
        socks = []  # (opened at, socket)
        next_open = time.monotonic()
        try:
            while not self.stopping.is_set():
                now = time.monotonic()
                while socks and self.life is not None and now - socks[0][0] >= self.life:
                    socks.pop(0)[1].close()
                while now >= next_open:
                    next_open += self.interval
                    try:
                        sock = connect_from(self.address, self.port)
                        sock.sendall(self.opening)
                        socks.append((now, sock))
                        self.opened += 1
                    except OSError:
                        pass  # ended by the engine already: the next one comes
                self.stopping.wait(0.005)
        finally:
            for _, sock in socks:
                sock.close()

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stopping.set()
        self.join()


def probes_while_crowded(listener, crowd, what):
    """Once `crowd` has filled the listener, a GET from another address
    every 0.1 s: each is answered 200."""
    statuses = []
    with crowd:
        time.sleep(2)
        for _ in range(20):
            statuses.append(status_line(listener.port, listener.request(b"GET", b"/echo", b"Connection: close\r\n"),
                                        source="127.0.0.51"))
            time.sleep(0.1)
    served = sum(s.startswith("HTTP/1.1 200") for s in statuses)
    print(f"{listener}, {what}: {served} of {len(statuses)} probes 200 ({crowd.opened} connections of the crowd)")
    others = Counter(s for s in statuses if not s.startswith("HTTP/1.1 200"))
    check(served == len(statuses), f"{listener}: another address while one {what}: {served} of {len(statuses)} "
                                   f"served, the others {dict(others)!r}")


def reopened_heads(listener):
    # 40 at once, each reopened 1.8 s after its connect: never a slow head.
    crowd = Crowd(listener.port, "127.0.0.50", b"G", 1.8 / 40, life=1.8)
    probes_while_crowded(listener, crowd, "reopens heads before they turn slow")


def answered_connections(listener):
    # The first SHARE are held by the back end, each later one gets the 403
    # page, and the bytes after its head keep it waiting for its client's
    # close.
    crowd = Crowd(listener.port, "127.0.0.50", listener.request(b"GET", b"/never") + b"x" * 100, 0.08)
    probes_while_crowded(listener, crowd, "leaves answered connections open")


def idle_before_head(listener, round_):
    """One round on a listener with room for 3 and a share of 2: one
    address holds a request in progress, a head begun 0.9 s before the
    newcomer and a connection idle since after that head began."""
    address, port = f"127.0.0.{60 + round_}", listener.port
    socks = []
    try:
        in_progress = connect_from(address, port)
        socks.append(in_progress)
        in_progress.sendall(listener.request(b"GET", b"/never"))
        head = connect_from(address, port)
        socks.append(head)
        head.sendall(listener.request_line(b"GET", b"/echo") + b"Host: " + listener.host + b"\r\n")
        time.sleep(0.4)
        idle = connect_from(address, port)
        socks.append(idle)
        idle.sendall(listener.request(b"GET", b"/echo"))
        status = read_status(idle)
        check(status.startswith("HTTP/1.1 200"), f"{listener}: round {round_}: the kept connection's request: "
                                                 f"{status!r}")
        time.sleep(0.5)
        status = status_line(port, listener.request(b"GET", b"/echo", b"Connection: close\r\n"),
                             source="127.0.0.59")
        check(status.startswith("HTTP/1.1 200"), f"{listener}: round {round_}: the newcomer: {status!r}")
        closed = wait_closed([in_progress, head, idle], 3)
        check(closed == [idle], f"{listener}: round {round_}: the newcomer took the place of "
                                f"{['in progress', 'head', 'idle'][socks.index(closed[0])] if closed else 'none'}")
        if closed != [idle]:
            return
        head.sendall(b"Connection: close\r\n\r\n")
        status = read_status(head)
        check(status.startswith("HTTP/1.1 200"), f"{listener}: round {round_}: the head once whole: {status!r}")
        check(state_of(in_progress) == "open", f"{listener}: round {round_}: the request in progress was ended")
    finally:
        for sock in socks:
            sock.close()
    # The next round finds the room empty.
    check(wait_for(lambda: not engine_holds_from(address, port), timeout=10),
          f"{listener}: round {round_}: the engine still holds connections of {address} after their close")


PARTS = (one_address_holds_its_share, slowest_heads_make_room, idle_connections_make_room)
CROWDS = (reopened_heads, answered_connections)


def site_request(path, ending=b"Connection: close\r\n\r\n"):
    return b"GET " + path + b" HTTP/1.1\r\nHost: site.test\r\n" + ending


# Each part on an engine of its own, whose slots no earlier part holds. The
# request time-outs would end the heads and the held requests too, later:
# they are set beyond the scenario's waits.
LISTENER = "Keep-Alive Enabled=1\nKeep-Alive Timeout=30\nRequest Timeout=60\n"
for part in PARTS:
    with reverse_proxy_site(https=False, server_data=f"WebServerConnections65={SLOTS}\n",
                            default=f"ConnectionsPerIP={PER_ADDRESS}\n",
                            listener=LISTENER) as site:
        part("site", site["http"], site_request)

for part in PARTS:
    with content_proxy(extra_settings=f"WebServerConnections65={SLOTS}\nConnectionsPerIP={PER_ADDRESS}\n",
                       request_timeout=60) as proxy:
        origin = f"127.0.0.1:{proxy['echo']}".encode()

        def proxy_request(path, ending=b"Connection: close\r\n\r\n"):
            return b"GET http://" + origin + path + b" HTTP/1.1\r\nHost: " + origin + b"\r\n" + ending

        part("content proxy", proxy["proxy"], proxy_request)

# One engine pair for the crowds: each crowd's connections are gone once
# it has stopped.
with both(site={"https": False, "server_data": f"WebServerConnections65={ROOM}\n",
                "default": f"ConnectionsPerIP={SHARE}\n", "listener": LISTENER},
          cp={"extra_settings": f"WebServerConnections65={ROOM}\nConnectionsPerIP={SHARE}\n",
              "request_timeout": 60}) as listeners:
    for listener in listeners:
        for crowd in CROWDS:
            crowd(listener)

with both(site={"https": False, "server_data": "WebServerConnections65=3\n",
                "default": f"ConnectionsPerIP={SHARE}\n", "listener": LISTENER},
          cp={"extra_settings": f"WebServerConnections65=3\nConnectionsPerIP={SHARE}\n",
              "request_timeout": 60}) as listeners:
    for listener in listeners:
        for round_ in range(3):
            idle_before_head(listener, round_)

finish()
