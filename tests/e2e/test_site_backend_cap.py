"""A site's back end at its cap of requests at once (MaxConnections): a
burst of clients far above the cap, longer than the six seconds between
two checks of the count, is served whole, every answer a 200, while the
back end never carries more than its cap. A request that finds
its server full waits, in arrival order, for one of the server's requests to
end; a client that closes while it waits leaves the wait, and the room goes
to the next one. A request that waits longer than the site's request
time-out gets the listener's overload answer (503); an edit that raises
the server's cap hands the room to the waiting requests at once; an edit
that lowers it while requests wait holds from the leaves that bring the
count down to it, the waiters still served one after another, and raised
again it lets them on at once; and a stop ends the waits with their
connections. The server's count follows its requests: the administration
reads 0 once they are done, and a burst leaves no 404 behind it."""
import http.client
import os
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import Admin, check, finish, free_port, raw_exchange, wait_for  # noqa: E402
from rp_setup import reverse_proxy_site, server_field  # noqa: E402

CAP, SLOW_CAP, BUSY_CAP = 4, 1, 3
BUSY_HOLD, BUSY_CLIENTS = 0.3, 12  # the busy server's time per answer, its clients
CLIENTS, BURST_SECONDS = 40, 6.5
HOLD = 0.01  # seconds the back end holds each burst request
TIMEOUT = 3  # the site's request time-out, seconds
LISTENER = f"Keep-Alive Enabled=1\nKeep-Alive Timeout=30\nRequest Timeout={TIMEOUT}\n"
OVERLOAD = (b"HTTP/1.0 503 Service Unavailable\r\nContent-type: text/plain\r\nContent-length: 33\r\n"
            b"Server: Brantlow Ky Reverse Proxy\r\n\r\nServer overloaded. Retry later.\r\n")


class Backend(ThreadingHTTPServer):
    """Counts the requests it carries at once. A request leaves the count
    just before its last byte goes out: once the proxy has the whole answer
    the request has left here."""
    daemon_threads = True
    request_queue_size = 256

    def __init__(self, port):
        super().__init__(("127.0.0.1", port), Handler)
        self.lock = threading.Lock()
        self.now = self.peak = 0
        self.paths = []
        self.changes = []  # (monotonic time, requests at once from then on)

    def enter(self, path):
        with self.lock:
            self.now += 1
            self.peak = max(self.peak, self.now)
            self.paths.append(path)
            self.changes.append((time.monotonic(), self.now))

    def leave(self):
        with self.lock:
            self.now -= 1
            self.changes.append((time.monotonic(), self.now))

    def most_between(self, start, end):
        """The most requests carried at once from `start` to `end`."""
        with self.lock:
            before = [now for at, now in self.changes if at <= start]
            within = [now for at, now in self.changes if start < at <= end]
        return max(before[-1:] + within, default=0)

    def longest_idle_between(self, start, end):
        """The longest time from `start` to `end` that no request was carried."""
        with self.lock:
            changes = list(self.changes)
        longest, idle_since = 0.0, None
        now = max([n for at, n in changes if at <= start][-1:], default=0)
        if now == 0:
            idle_since = start
        for at, now in [(at, n) for at, n in changes if start < at <= end] + [(end, -1)]:
            if idle_since is not None and now != 0:
                longest = max(longest, at - idle_since)
                idle_since = None
            if now == 0 and idle_since is None:
                idle_since = at
        return longest


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.serve(b"")

    def do_POST(self):
        self.serve(self.rfile.read(int(self.headers.get("Content-Length", "0"))))

    def serve(self, body):
        backend = self.server
        backend.enter(self.path)
        if self.path.startswith("/trickle"):
            # Ten bytes after the head, `gap` seconds apart: a long answer
            # whose request stays alive, even past the time-out.
            gap = float(self.path.partition("?gap=")[2])
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n")
            for _ in range(9):
                self.wfile.write(b"x")
                self.wfile.flush()
                time.sleep(gap)
            backend.leave()
            self.wfile.write(b"x")
            return
        time.sleep(BUSY_HOLD if self.path.startswith("/busy") else HOLD)
        text = str(len(body)).encode()
        backend.leave()
        self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n%s" % (len(text), text))


def serve_in_background(port):
    backend = Backend(port)
    threading.Thread(target=backend.serve_forever, daemon=True).start()
    return backend


def burst(port, host, clients, seconds=0.0, rounds=1):
    """`clients` keep-alive clients at once, each asking again and again for
    `seconds`, at least `rounds` times (GET and POST by turns): every
    (status, body) they got."""
    results, lock = [], threading.Lock()
    start = threading.Barrier(clients)

    def client(n):
        got = []
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        try:
            start.wait()
            deadline = time.monotonic() + seconds
            i = 0
            while i < rounds or time.monotonic() < deadline:
                i += 1
                if (n + i) % 2:
                    connection.request("POST", "/hold", body=b"p" * 1000, headers={"Host": host})
                else:
                    connection.request("GET", "/hold", headers={"Host": host})
                answer = connection.getresponse()
                got.append((answer.status, answer.read()))
        except (OSError, http.client.HTTPException) as error:
            got.append((0, repr(error).encode()))
        finally:
            connection.close()
        with lock:
            results.extend(got)

    threads = [threading.Thread(target=client, args=(n,)) for n in range(clients)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return results


def current_connections(admin, port):
    return server_field(admin, port, 4)


def set_cap(admin, port, cap):
    """SET_SERVERS_DATA with the cap of the server on `port` changed."""
    _, fields = admin.ask("GET_SERVERS_DATA", [("serverName", "rp")])
    lines = []
    for line in fields["serversData"].split(","):
        if line.startswith(f"127.0.0.1:{port}/"):
            parts = line.split("*")
            parts[3] = str(cap)
            line = "*".join(parts)
        lines.append(line)
    _, fields = admin.ask("SET_SERVERS_DATA", [("serverName", "rp"), ("serversData", ",".join(lines))])
    check(fields.get("result") == "true", f"the cap of the server on {port} set to {cap}: {fields}")


def keep_busy(port, host, clients, stop):
    """`clients` keep-alive clients asking for /busy again and again until
    `stop` is set: a thread to join, and the (status, seconds) of each
    answer."""
    results, lock = [], threading.Lock()

    def client():
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        while not stop.is_set():
            started = time.monotonic()
            try:
                connection.request("GET", "/busy", headers={"Host": host})
                answer = connection.getresponse()
                answer.read()
                status = answer.status
            except (OSError, http.client.HTTPException):
                connection.close()
                status = 0
            with lock:
                results.append((status, time.monotonic() - started))
        connection.close()

    threads = [threading.Thread(target=client) for _ in range(clients)]
    for thread in threads:
        thread.start()
    joiner = threading.Thread(target=lambda: [thread.join() for thread in threads])
    joiner.start()
    return joiner, results


def send_request(port, host, path):
    sock = socket.create_connection(("127.0.0.1", port), timeout=20)
    sock.sendall(f"GET {path} HTTP/1.1\r\nHost: {host}\r\n\r\n".encode())
    return sock


def read_answer(sock):
    """The answer's bytes until the engine closes or a whole 200 of ten
    bytes came; b"" when nothing came."""
    out = b""
    try:
        while not (out.startswith(b"HTTP/1.1 200") and out.endswith(b"x" * 10)):
            piece = sock.recv(65536)
            if not piece:
                break
            out += piece
    except OSError:
        pass
    sock.close()
    return out


BURST_PORT, SLOW_PORT, BUSY_PORT = free_port(), free_port(), free_port()
RULES = [("http://burst.test/", f"TargetServers=http://127.0.0.1:{BURST_PORT}/\n"),
         ("http://slow.test/", f"TargetServers=http://127.0.0.1:{SLOW_PORT}/\n"),
         ("http://busy.test/", f"TargetServers=http://127.0.0.1:{BUSY_PORT}/\n")]

backend = serve_in_background(BURST_PORT)
slow = serve_in_background(SLOW_PORT)
busy = serve_in_background(BUSY_PORT)
with reverse_proxy_site(RULES, listener=LISTENER, https=False, servers=(BURST_PORT, SLOW_PORT, BUSY_PORT),
                        max_connections={BURST_PORT: CAP, SLOW_PORT: SLOW_CAP, BUSY_PORT: BUSY_CAP}) as site:
    port, admin = site["http"], Admin(site["admin"][0])

    # The burst: ten times the cap at once, across a check of the count.
    results = burst(port, "burst.test", CLIENTS, BURST_SECONDS)
    statuses = sorted({status for status, _ in results})
    check(statuses == [200], f"burst: {len(results)} answers, statuses {statuses}, "
          f"{sum(status == 404 for status, _ in results)} of them 404")
    check(all(body in (b"0", b"1000") for _, body in results), "burst: a body of a GET or of the posted 1000 bytes")
    check(backend.peak <= CAP, f"burst: the back end carried {backend.peak} requests at once, its cap is {CAP}")
    check(len(backend.paths) == len(results), f"burst: the back end saw {len(backend.paths)} of {len(results)}")
    check(wait_for(lambda: current_connections(admin, BURST_PORT) == 0, 5),
          f"burst over: the count reads {current_connections(admin, BURST_PORT)}")
    # Right after the burst: nothing is left of it.
    after = burst(port, "burst.test", 2 * CAP, rounds=3)
    check(sorted({status for status, _ in after}) == [200], f"after the burst: {sorted(set(after))[:5]}")

    # One request holds the slow server's only room for about 1.8 s; the
    # first waiter gives up, the second gets the room when it frees.
    holder = send_request(port, "slow.test", "/trickle/1?gap=0.2")
    check(wait_for(lambda: len(slow.paths) == 1, 5), "the first request reached the slow server")
    quitter = send_request(port, "slow.test", "/trickle/quitter?gap=0.2")
    time.sleep(0.3)
    quitter.close()
    waiter = send_request(port, "slow.test", "/trickle/2?gap=0.2")
    check(current_connections(admin, SLOW_PORT) == SLOW_CAP, "the slow server's count while one request holds it")
    first, second = read_answer(holder), read_answer(waiter)
    check(first.startswith(b"HTTP/1.1 200") and second.startswith(b"HTTP/1.1 200"),
          f"the holder and the waiter: {first[:40]!r}, {second[:40]!r}")
    check(slow.paths == ["/trickle/1?gap=0.2", "/trickle/2?gap=0.2"] and slow.peak == SLOW_CAP,
          f"the slow server saw {slow.paths}, {slow.peak} at once")

    # A wait longer than the request time-out (the holder's answer takes
    # about 6 s): the overload answer.
    holder = send_request(port, "slow.test", "/trickle/3?gap=0.7")
    check(wait_for(lambda: len(slow.paths) == 3, 5), "the third request reached the slow server")
    started = time.monotonic()
    out, closed = raw_exchange(port, b"GET /trickle/4?gap=0 HTTP/1.1\r\nHost: slow.test\r\n\r\n", timeout=10)
    waited = time.monotonic() - started
    check(out == OVERLOAD and closed, f"waited past the time-out: {out[:200]!r}, closed {closed}")
    check(TIMEOUT - 0.5 <= waited <= TIMEOUT + 2.5, f"the overload answer came after {waited:.1f} s")
    first = read_answer(holder)
    check(first.startswith(b"HTTP/1.1 200"), f"the holder past the waiter's time-out: {first[:40]!r}")
    check(slow.paths[2:] == ["/trickle/3?gap=0.7"] and slow.peak == SLOW_CAP, f"the slow server saw {slow.paths}")
    check(wait_for(lambda: current_connections(admin, SLOW_PORT) == 0, 5), "the slow server's count at the end")

    # An edit that raises the slow server's cap while requests wait for it
    # (the holder's answer takes about 3.6 s, past their time-out): the
    # waiters go on at once, on the server as the edit left it.
    holder = send_request(port, "slow.test", "/trickle/7?gap=0.4")
    check(wait_for(lambda: len(slow.paths) == 4, 5), "the holder reached the slow server")
    waiters = [send_request(port, "slow.test", f"/trickle/w{i}?gap=0") for i in range(3)]
    time.sleep(0.3)
    set_cap(admin, SLOW_PORT, 4)
    edited = time.monotonic()
    answers = [read_answer(waiter) for waiter in waiters]
    took = time.monotonic() - edited
    check(all(answer.startswith(b"HTTP/1.1 200") for answer in answers) and took < TIMEOUT - 1,
          f"the waiters after the cap was raised, {took:.1f} s: {[answer[:40] for answer in answers]}")
    check(read_answer(holder).startswith(b"HTTP/1.1 200"), "the holder past the edit")
    check(slow.peak <= 4 and wait_for(lambda: current_connections(admin, SLOW_PORT) == 0, 5),
          f"the slow server carried {slow.peak} at once; its count at the end "
          f"{current_connections(admin, SLOW_PORT)}")
    set_cap(admin, SLOW_PORT, SLOW_CAP)

    # Twelve clients keep a server of cap 3 busy, nine of them waiting at
    # any time, when an edit lowers its cap to 1: from a second after the
    # edit the back end carries one request at a time, and is never idle
    # while requests wait. (With one at a time each waits about twelve
    # answers, longer than the time-out: such a wait gets the overload
    # answer.) The cap raised again lets waiters on at once.
    stop = threading.Event()
    joiner, results = keep_busy(port, "busy.test", BUSY_CLIENTS, stop)
    check(wait_for(lambda: busy.peak == BUSY_CAP, 5), f"the busy server carried {busy.peak} at once")
    time.sleep(1.0)
    set_cap(admin, BUSY_PORT, 1)
    lowered = time.monotonic()  # the edit took effect before
    time.sleep(3.0)
    raising = time.monotonic()  # and this one after
    set_cap(admin, BUSY_PORT, BUSY_CAP)
    raised = time.monotonic()
    time.sleep(1.0)
    stop.set()
    joiner.join(60)
    most = busy.most_between(lowered + 1.0, raising)
    check(most == 1, f"from a second after the cap was lowered to 1 the busy server carried {most} at once")
    # A room lost while requests wait leaves the server idle for seconds; a
    # hand-over takes a moment, more on a loaded machine.
    idle = busy.longest_idle_between(lowered + 1.0, raising)
    check(idle < 1.0, f"the busy server was idle {idle:.2f} s while requests waited for it")
    most = busy.most_between(raised, raised + 1.0)
    check(most == BUSY_CAP, f"the cap raised again: the busy server carried {most} at once")
    check(busy.peak == BUSY_CAP, f"the busy server carried {busy.peak} at once, its cap is at most {BUSY_CAP}")
    served = sum(status == 200 for status, _ in results)
    wrong = [(status, round(took, 1)) for status, took in results
             if status != 200 and not (status == 503 and took >= TIMEOUT - 0.5)]
    check(served >= 15 and not wrong, f"the busy server's clients: {served} answers, and {wrong}")
    check(wait_for(lambda: current_connections(admin, BUSY_PORT) == 0, 5), "the busy server's count at the end")

    # A stop while a request waits: the wait ends with its connection (or,
    # when the stop closed the holder first, with the room it freed).
    holder = send_request(port, "slow.test", "/trickle/5?gap=0.7")
    check(wait_for(lambda: len(slow.paths) == 8, 5), "the last holder reached the slow server")
    waiter = send_request(port, "slow.test", "/trickle/6?gap=0")
    time.sleep(0.3)
    check(site["engine"].stop() == 0, "engine exit code with a request waiting")
    out = read_answer(waiter)
    check(out == b"" or out.startswith(b"HTTP/1.1 200"), f"the waiter at the stop: {out[:100]!r}")
    holder.close()

backend.shutdown()
slow.shutdown()
busy.shutdown()
finish()
