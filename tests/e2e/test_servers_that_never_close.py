"""A POST asks its server to close the connection after the answer, and the
engine waits a little for that close so that the server keeps the
TIME_WAIT. A server that never closes (it says keep-alive whatever it was
asked) must not take the engine's descriptors meanwhile: the connections
waiting so are few, over the whole engine, whatever the client asks.

One engine with a site and a content proxy, started with 512 descriptors:
clients of the content proxy (and of the site) post steadily on kept
connections to origins that never close, while another client fetches
through the site from a healthy back end on new and on kept connections.
That client gets no failure, the engine's open descriptors stay far below
its limit and it logs no shortage.

Bytes after an answer that came in the same read as it (a server out of
step with its own Content-Length) reset the connection, as bytes that come
later do: no TIME_WAIT is left on the engine's side.

Out of descriptors while another loop holds connections for their
servers' close: a client of the content proxy posts to an origin that never
closes, then the engine's limit is lowered (prlimit) to leave it no
descriptor, and a client of the site asks for a page that needs one: a
back-end connect on a kept connection, an accept and a connect on a new
one, a held copy's file. The site's loops are not the content proxy's: the
waiting connections let go there, the step is tried once more after they
have, and the page is answered; no shortage is logged. That a connection
did wait when the step ran is shown by the origin: the last POST's
connection ended before its wait could have run out. The held copy's
request counts once in the cache's hit rate, though it was looked up
twice."""
import asyncio
import os
import re
import resource
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import (Admin, check, finish, free_port, limit_descriptors, open_descriptors,  # noqa: E402
                       out_of_descriptors_on_purpose, read_answer_on, tcp_states, wait_for)
from rp_setup import reverse_proxy_site  # noqa: E402

LIMIT = 512
FLOW_SECONDS = 3
POSTERS = 8  # 6 through the content proxy, 2 through the site
TIME_WAIT = "06"
WAIT = 5

NEVER_CLOSES = b"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok"
# Not kept by the cache: every GET of it needs a back-end connection.
CLOSES = b"HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nContent-Length: 2\r\n\r\nok"
CACHEABLE = b"HTTP/1.1 200 OK\r\nCache-Control: max-age=600\r\nContent-Length: 2\r\n\r\nok"
# After a shortage, connections do not wait for their servers for a second.
SHORTAGE_HOLD = 1.2
# How long a connection waits for its server's close at most, less what
# the engine's clock and timers may be off by.
WAIT_RUNS_OUT = 0.9
STRAY_BYTES = b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokEXTRA"


class Origin:
    """Answers every request with `answer` in one write and never closes a
    connection first (it closes once its client did), unless `closes`:
    then it closes each connection after its answer. Each connection's
    times (time.monotonic()) go to `connections`, in the order they came:
    "answered" just before its last answer was written, "ended" once its
    end was read."""

    def __init__(self, answer, closes=False):
        self.answer, self.closes = answer, closes
        self.port = None
        self.connections = []
        started = threading.Event()
        threading.Thread(target=lambda: asyncio.run(self._run(started)), daemon=True).start()
        started.wait(10)

    async def _run(self, started):
        server = await asyncio.start_server(self._serve, "127.0.0.1", 0, backlog=512)
        self.port = server.sockets[0].getsockname()[1]
        started.set()
        await asyncio.Event().wait()

    async def _serve(self, reader, writer):
        times = {"answered": None, "ended": None}
        self.connections.append(times)
        try:
            while True:
                head = await reader.readuntil(b"\r\n\r\n")
                length = re.search(rb"\r\ncontent-length:[ \t]*(\d+)", head, re.I)
                if length:
                    await reader.readexactly(int(length.group(1)))
                times["answered"] = time.monotonic()
                writer.write(self.answer)
                await writer.drain()
                if self.closes:
                    break
        except (asyncio.IncompleteReadError, ConnectionError, asyncio.LimitOverrunError):
            pass
        times["ended"] = time.monotonic()
        writer.close()


def read_answer(sock, buffer):
    """(status, body, rest of the buffer) of the next answer on `sock`;
    status 0 when the connection ended first."""
    answer = read_answer_on(sock, buffer)
    if answer is None:
        return 0, b"", b""
    head, body, rest = answer
    return int(head.split(b" ", 2)[1]), body, rest


class Client:
    """Sends `request` (a function giving the next request's bytes) over
    and over until `stop`, on a kept connection (made again when the engine
    closed it) or on a new connection each time; counts what came back."""

    def __init__(self, port, request, stop, kept=True, gap=0.0):
        self.port, self.request, self.stop, self.kept, self.gap = port, request, stop, kept, gap
        self.answered = 0
        self.failures = []
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        sock, buffer = None, b""
        while not self.stop.is_set():
            try:
                if sock is None:
                    sock, buffer = socket.create_connection(("127.0.0.1", self.port), timeout=WAIT), b""
                sock.sendall(self.request())
                status, body, buffer = read_answer(sock, buffer)
            except OSError as error:
                status, body = repr(error), b""
            if status == 200:
                self.answered += 1
            else:
                self.failures.append((status, body[:60]))
            if (status != 200 or not self.kept) and sock:
                sock.close()
                sock = None
            if self.gap:
                time.sleep(self.gap)
        if sock:
            sock.close()


def with_content_proxy(proxy_port):
    def before_start(info):
        data = info["data"]
        with open(os.path.join(data, "Ky.ini"), "rb") as f:
            text = f.read()
        text = text.replace(b"[Content Web Listeners]\r\nCount=0\r\n", b"[Content Web Listeners]\r\nCount=1\r\n0=cp\r\n")
        with open(os.path.join(data, "Ky.ini"), "wb") as f:
            f.write(text)
        settings = f"[CProxyServerData]\nUserSetHTTPServerIP=127.0.0.1\nWebServerPort={proxy_port}\n" \
                   "RunWebServerNextTime=1\nKeep-Alive Enabled=1\nKeep-Alive Timeout=30\nRequest Timeout=5\n"
        with open(os.path.join(data, "Ky - cp - 1.ini"), "wb") as f:
            f.write(settings.replace("\n", "\r\n").encode("latin-1"))
    return before_start


def post(target, host):
    return f"POST {target} HTTP/1.1\r\nHost: {host}\r\nContent-Length: 16\r\n\r\n".encode() + b"0123456789abcdef"


def fill_gaps(pid, port):
    """Idle client connections of the site take the free descriptor numbers
    below the engine's highest one, so that what it opens next is numbered
    above all it holds. Returns the idle connections."""
    used = {int(name) for name in os.listdir(f"/proc/{pid}/fd")}
    gaps = max(used) + 1 - len(used)
    idle = [socket.create_connection(("127.0.0.1", port), timeout=WAIT) for _ in range(gaps)]
    wait_for(lambda: open_descriptors(pid) >= len(used) + gaps, WAIT)
    return idle


def leave_engine_full(pid, port):
    """The gaps filled (fill_gaps), the engine's limit goes just above its
    highest descriptor: it has none left, and any it closes it can use
    again. Returns the idle connections."""
    idle = fill_gaps(pid, port)
    limit_descriptors(pid, max(int(name) for name in os.listdir(f"/proc/{pid}/fd")) + 1)
    return idle


# The origins that never close hold one connection each for every POST:
# this process needs more descriptors than a shell gives.
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
out_of_descriptors_on_purpose()

never, stray = Origin(NEVER_CLOSES), Origin(STRAY_BYTES)
proxy_port = free_port()
rules = [("http://never.test/", f"TargetServers=http://127.0.0.1:{never.port}/\n"),
         ("http://stray.test/", f"TargetServers=http://127.0.0.1:{stray.port}/\n")]
with reverse_proxy_site(rules=rules, https=False, servers=(never.port, stray.port),
                        before_start=with_content_proxy(proxy_port),
                        prefix=("prlimit", f"--nofile={LIMIT}:{LIMIT}", "--")) as site:
    engine, pid = site["engine"], site["engine"].proc.pid
    check(wait_for(lambda: tcp_states(local_port=proxy_port) != [], WAIT), "the content proxy does not listen")

    # Bytes after the answer in the same read: a reset, through both.
    stray_posts = [(proxy_port, post(f"http://127.0.0.1:{stray.port}/post", f"127.0.0.1:{stray.port}")),
                   (site["http"], post("/post", "stray.test"))]
    answers = []
    for port, request in stray_posts:
        for _ in range(10):
            with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as sock:
                sock.sendall(request)
                status, body, _ = read_answer(sock, b"")
                answers.append((status, body))
    check(all(answer == (200, b"ok") for answer in answers), f"POSTs to the server out of step: {answers[:4]}")
    time.sleep(0.5)  # an orderly close would be over by now
    states = tcp_states(remote_port=stray.port)
    check(TIME_WAIT not in states,
          f"{states.count(TIME_WAIT)} of 20 connections to a server whose answer came with bytes after it "
          f"wait in TIME_WAIT on the engine's side (states {sorted(states)[:10]})")

    baseline = open_descriptors(pid)

    stop = threading.Event()
    origin = f"http://127.0.0.1:{never.port}/post"
    posters = [Client(proxy_port, lambda: post(origin, f"127.0.0.1:{never.port}"), stop) for _ in range(6)]
    posters += [Client(site["http"], lambda: post("/post", "never.test"), stop) for _ in range(2)]
    get_new = b"GET /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
    get_kept = b"GET /echo HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
    others = [Client(site["http"], lambda: get_new, stop, kept=False), Client(site["http"], lambda: get_kept, stop)]

    most = baseline
    deadline = time.monotonic() + FLOW_SECONDS
    while time.monotonic() < deadline:
        most = max(most, open_descriptors(pid))
        time.sleep(0.02)
    stop.set()
    for client in posters + others:
        client.thread.join(WAIT + 2)

    posted = sum(c.answered for c in posters)
    print(f"{posted} POSTs answered in {FLOW_SECONDS} s, {sum(c.answered for c in others)} GETs; "
          f"descriptors {baseline} at rest, at most {most} of {LIMIT}")
    check(posted >= 300, f"the posters sent too little to tell: {posted} answered")
    for name, client in (("new", others[0]), ("kept", others[1])):
        check(client.answered >= 10 and not client.failures,
              f"the other client's GETs on {name} connections: {client.answered} answered, "
              f"{len(client.failures)} failed: {client.failures[:3]}")
    failed = [f for c in posters for f in c.failures]
    check(not failed, f"{len(failed)} POSTs failed: {failed[:3]}")
    check(most <= LIMIT // 2, f"the engine held {most} descriptors of {LIMIT} ({baseline} at rest)")
    check("no descriptor" not in engine.stderr() and "cannot accept" not in engine.stderr(),
          f"the engine ran short of descriptors: {engine.stderr()[-1500:]}")

    check(engine.stop() == 0, "engine exit code")

# Out of descriptors while another loop holds connections for their
# servers' close. The site's back end closes after each answer and lets
# nothing be kept (every GET connects anew); another answers with
# freshness, and the memory tier is off, so that a held copy is read from
# its file.
closing = Origin(CLOSES, closes=True)
cached = Origin(CACHEABLE, closes=True)
proxy_port = free_port()
# Connections left waiting at each step: as many as it may need.
WAITING_AT_STEP = 4
TRIES = 3


def cache_on_disk_only(info):
    with_content_proxy(proxy_port)(info)
    path = os.path.join(info["data"], "Ky.ini")
    with open(path, "rb") as f:
        text = f.read()
    with open(path, "wb") as f:
        f.write(text.replace(b"[Web Listeners]", b"CacheSize=0\r\n[Web Listeners]", 1))


rules = [("http://closes.test/", f"TargetServers=http://127.0.0.1:{closing.port}/\n"),
         ("http://cached.test/", f"TargetServers=http://127.0.0.1:{cached.port}/\n")]
with reverse_proxy_site(rules=rules, https=False, servers=(closing.port, cached.port), cache=True,
                        before_start=cache_on_disk_only) as site:
    engine, pid = site["engine"], site["engine"].proc.pid
    check(wait_for(lambda: tcp_states(local_port=proxy_port) != [], WAIT), "the content proxy does not listen")
    get_page = b"GET /page HTTP/1.1\r\nHost: closes.test\r\n\r\n"
    get_held = b"GET /held HTTP/1.1\r\nHost: cached.test\r\n\r\n"
    poster = socket.create_connection(("127.0.0.1", proxy_port), timeout=WAIT)
    to_never = post(f"http://127.0.0.1:{never.port}/post", f"127.0.0.1:{never.port}")
    # Every GET the site answers is one request to the cache; those of the
    # held page but the first are its hits.
    answered = {"gets": 0, "held": 0}

    def exchange(sock, request):
        sock.sendall(request)
        status, body = read_answer(sock, b"")[:2]
        if status != 0 and request.startswith(b"GET "):
            answered["gets"] += 1
            if request == get_held and status == 200:
                answered["held"] += 1
        return status, body

    def new_connection(request):
        with socket.create_connection(("127.0.0.1", site["http"]), timeout=WAIT) as sock:
            return exchange(sock, request)

    check(new_connection(get_held) == (200, b"ok"), "the page to hold")
    check(wait_for(lambda: os.listdir(os.path.join(site["data"], "cache")) != [], WAIT), "no page held on disk")

    normal = resource.prlimit(pid, resource.RLIMIT_NOFILE)

    def short_of_descriptors(what, step):
        """`step` (given a kept connection) with no descriptor free, right
        after POSTs that leave connections waiting on the content proxy's
        loop: its answer, and how long after its answer the last POST's
        connection ended (None: not yet)."""
        time.sleep(SHORTAGE_HOLD)  # connections wait for their servers again
        kept = socket.create_connection(("127.0.0.1", site["http"]), timeout=WAIT)
        check(exchange(kept, get_page) == (200, b"ok"), f"{what}: the kept connection's first GET")
        # The slow part of the fill comes before the POSTs, so that their
        # waits, a second at most, still run at the step.
        idle = fill_gaps(pid, site["http"])
        for _ in range(WAITING_AT_STEP):
            check(exchange(poster, to_never) == (200, b"ok"), "a POST to the server that never closes")
        last = never.connections[-1]
        idle += leave_engine_full(pid, site["http"])
        try:
            answer = step(kept)
        except OSError as error:
            answer = repr(error)
        resource.prlimit(pid, resource.RLIMIT_NOFILE, normal)
        for sock in idle + [kept]:
            sock.close()
        wait_for(lambda: last["ended"] is not None, WAIT)
        return answer, None if last["ended"] is None else last["ended"] - last["answered"]

    steps = [("a back-end connect on a kept connection", lambda kept: exchange(kept, get_page)),
             ("an accept and a back-end connect", lambda kept: new_connection(get_page)),
             ("a held copy's file", lambda kept: exchange(kept, get_held))]
    for what, step in steps:
        # Nothing but the step's shortage ends a connection before its wait
        # runs out: one that ended sooner was waiting when the step ran, and
        # went at its shortage. On a machine too slow for the step to come
        # within the wait, the step is tried again.
        for _ in range(TRIES):
            answer, ended = short_of_descriptors(what, step)
            let_go = ended is not None and ended < WAIT_RUNS_OUT
            print(f"{what}: {answer}; the last POST's connection ended "
                  f"{'late' if ended is None else f'{ended:.3f} s'} after its answer")
            if let_go:
                break
        check(let_go, f"{what}: in {TRIES} tries, the last POST's connection was not let go at the step but at the "
                      f"end of its wait: the step came too late, or its shortage let no connection go")
        check(answer == (200, b"ok"), f"{what} with no descriptor free: {answer}")
    shortage = [line for line in engine.stderr().splitlines() if "no descriptor" in line or "cannot accept" in line]
    check(not shortage, f"a shortage failed a client: {shortage[:3]}")

    # The held copy's request was looked up twice, the second time after
    # the shortage: the hit rate counts it once.
    _, fields = Admin(site["admin"][0]).ask("GET_CACHE_DATA")
    rate = float(fields.get("totalCacheHitRate", "-1%").rstrip("%"))
    hits = answered["held"] - 1
    expected = 100 * hits / answered["gets"]
    check(abs(rate - expected) < 0.02,
          f"the cache's hit rate reads {rate}% after {hits} hits in {answered['gets']} GETs: {expected:.2f}% expected")
    poster.close()
    check(engine.stop() == 0, "engine exit code")

finish()
