"""An answer that goes out before the request body has all come, through a
site and a content proxy alike: the connection either serves the next
request once the client has sent the rest of its body, or that answer said
`Connection: close`; the client reads the answer either way.

- An origin that answers a POST as soon as its head is in (as nginx does for
  a static file) and reads the body afterwards: a client sends its body in
  64 KiB pieces on a kept connection, reads the early answer, sends the
  rest of its body and then a GET on the same connection. A rest of about
  1 MiB is read and dropped and the GET answered; one of 4 MiB makes the
  answer say close.
- After a GET on a kept connection, a body over 64 KiB trickling in 4 KiB
  pieces 10 ms apart to an origin that reads 1,000 bytes of it and closes:
  the client gets the failure page and reads it, and the origin saw the
  request once.
- A kept connection whose rest of a body stops coming after the early
  answer: the engine closes it once the time a connection told close is
  given after its answer (10 s) has passed, not that time again after the
  wait for the rest (both listeners at once)."""
import os
import re
import select
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish  # noqa: E402
from raw_backend import through_both  # noqa: E402

# (body length, whether the answer keeps the connection)
EARLY_CASES = [(1 << 20, True), (4 << 20, False)]
EARLY_PIECE = 64 * 1024
SLOW_BODY = 100 * 1024
SLOW_PIECE = 4 * 1024
SLOW_GAP = 0.01
STALLED_BODY = 512 * 1024
CLOSE_WAIT = 10  # seconds a connection told close is waited on after its answer
TICK = 1  # how often the engine checks its connections' times


class EarlyOrigin:
    """POST /early: answers 200 "early" once the head is in, then reads the
    body and serves the connection's next request. POST /short: reads
    1,000 body bytes and closes with the rest unread. GET: 200 "ok".
    `heads` lists every request line taken."""

    def __init__(self):
        self.heads = []
        self._lock = threading.Lock()
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.listener.close()

    def forget(self):
        with self._lock:
            self.heads.clear()

    def lines(self, needle):
        with self._lock:
            return [line for line in self.heads if needle in line]

    def _accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        conn.settimeout(15)
        buf = b""
        with conn:
            try:
                while True:
                    while b"\r\n\r\n" not in buf:
                        piece = conn.recv(65536)
                        if not piece:
                            return
                        buf += piece
                    head, _, buf = buf.partition(b"\r\n\r\n")
                    line = head.split(b"\r\n")[0].decode("latin-1")
                    with self._lock:
                        self.heads.append(line)
                    found = re.search(rb"\r\ncontent-length:[ \t]*(\d+)", head, re.I)
                    length = int(found.group(1)) if found else 0
                    if line.startswith("POST") and "/short" in line:
                        while len(buf) < 1000:
                            piece = conn.recv(1000 - len(buf))
                            if not piece:
                                return
                            buf += piece
                        return  # closed with the rest unread
                    if line.startswith("POST"):
                        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nearly")
                    while len(buf) < length:
                        piece = conn.recv(65536)
                        if not piece:
                            return
                        buf += piece
                    buf = buf[length:]
                    if not line.startswith("POST"):
                        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
            except OSError:
                return


class Client:
    """One kept client connection; `pending` holds bytes read past the
    answers taken so far."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.pending = b""
        self.closed = False

    def close(self):
        self.sock.close()

    def answer_ready(self):
        if self.pending:
            return True
        ready, _, _ = select.select([self.sock], [], [], 0)
        return bool(ready)

    def read_answer(self, timeout=5):
        """(status line, lower-case header names to values, body), or None
        when the connection ends (or nothing comes) before a whole one."""
        deadline = time.monotonic() + timeout
        while True:
            head, sep, rest = self.pending.partition(b"\r\n\r\n")
            if sep:
                lines = head.decode("latin-1").split("\r\n")
                headers = {}
                for line in lines[1:]:
                    name, _, value = line.partition(":")
                    headers[name.strip().lower()] = value.strip()
                length = int(headers.get("content-length", "0"))
                if len(rest) >= length:
                    self.pending = rest[length:]
                    return lines[0], headers, rest[:length]
            left = deadline - time.monotonic()
            if left <= 0 or self.closed:
                return None
            self.sock.settimeout(left)
            try:
                piece = self.sock.recv(65536)
            except (socket.timeout, ConnectionResetError):
                piece = b""
            if not piece:
                self.closed = True
            self.pending += piece

    def send(self, data):
        """False when the engine reset or closed the connection under us."""
        try:
            self.sock.sendall(data)
            return True
        except (BrokenPipeError, ConnectionResetError):
            return False


def says_close(answer):
    return "close" in answer[1].get("connection", "").lower()


def post_head(listener, path, length):
    return listener.request(b"POST", path, b"Content-Length: %d\r\n" % length)


def next_get(listener, client, what, early):
    """The GET after `early` on the same connection: answered, or `early`
    said close and the connection ends."""
    sent = client.send(listener.request(b"GET", "/after"))
    after = client.read_answer()
    if says_close(early):
        check(after is None, f"{listener}: {what}: the answer said close, yet a GET after it got {after}")
    else:
        check(sent and after is not None and " 200 " in after[0] and after[2] == b"ok",
              f"{listener}: {what}: kept connection ({early[1].get('connection')!r}), the GET after it: {after}")


def early_answer(listener, size, kept):
    what = f"a POST of {size >> 20} MiB answered at its head"
    client = Client(listener.port)
    try:
        body = os.urandom(size)
        client.send(post_head(listener, "/early", size) + body[:EARLY_PIECE])
        early = client.read_answer()
        check(early is not None and " 200 " in early[0] and early[2] == b"early",
              f"{listener}: {what}: the early answer: {early}")
        if early is None:
            return
        check(says_close(early) != kept, f"{listener}: {what}: Connection: {early[1].get('connection')!r}")
        sent = True
        for start in range(EARLY_PIECE, size, EARLY_PIECE):
            sent = client.send(body[start:start + EARLY_PIECE])
            if not sent:
                break
        check(sent or says_close(early),
              f"{listener}: {what}: sending the rest failed after a keep-alive answer")
        next_get(listener, client, what, early)
    finally:
        client.close()


def slow_body(listener, origin):
    what = "a slow body to a server that reads 1,000 bytes"
    client = Client(listener.port)
    try:
        client.send(listener.request(b"GET", "/before"))
        before = client.read_answer()
        check(before is not None and " 200 " in before[0], f"{listener}: {what}: the GET before: {before}")
        body = os.urandom(SLOW_BODY)
        sent = client.send(post_head(listener, "/short", SLOW_BODY))
        failure = None
        offset = 0
        # The body goes on until it is whole, or until an answer that says
        # close has come (the client then has no more to send).
        while sent and offset < SLOW_BODY:
            if failure is None and client.answer_ready():
                failure = client.read_answer()
                if failure is None or says_close(failure):
                    break
            sent = client.send(body[offset:offset + SLOW_PIECE])
            offset += SLOW_PIECE
            time.sleep(SLOW_GAP)
        check(sent, f"{listener}: {what}: sending failed after {offset} bytes")
        if failure is None:
            failure = client.read_answer()
        check(failure is not None and " 404 " in failure[0] and len(failure[2]) > 0,
              f"{listener}: {what}: the failure page: {failure and failure[:2]}")
        check(len(origin.lines("/short")) == 1, f"{listener}: {what}: the origin saw {origin.lines('/short')}")
        if failure is not None:
            next_get(listener, client, what, failure)
    finally:
        client.close()


def stalled_rest(listener, ended):
    """A POST whose body stops after its first piece, answered at its head:
    into `ended`, the seconds from the answer to the engine's close."""
    client = Client(listener.port)
    try:
        client.send(post_head(listener, "/early", STALLED_BODY) + os.urandom(EARLY_PIECE))
        early = client.read_answer()
        answered = time.monotonic()
        if early is None or says_close(early):
            ended[listener] = f"the early answer: {early}"
            return
        # Once it stops waiting for the rest, the engine half-closes; what
        # the client sends after that is read and dropped until the engine
        # closes, which the reset to the next byte tells.
        client.sock.settimeout(TICK / 4)
        half_closed = False
        while time.monotonic() < answered + 3 * CLOSE_WAIT:
            try:
                if half_closed:
                    time.sleep(TICK / 4)
                    client.sock.send(b"x")
                    client.sock.recv(1)
                elif client.sock.recv(65536) == b"":
                    half_closed = True
            except socket.timeout:
                continue
            except OSError:
                break
        ended[listener] = time.monotonic() - answered
    finally:
        client.close()


with EarlyOrigin() as origin, through_both(origin) as listeners:
    for listener in listeners:
        started = time.monotonic()
        for size, kept in EARLY_CASES:
            early_answer(listener, size, kept)
        origin.forget()
        slow_body(listener, origin)
        print(f"{listener}: {time.monotonic() - started:.1f} s")

    ended = {}
    stalled = [threading.Thread(target=stalled_rest, args=(listener, ended)) for listener in listeners]
    for thread in stalled:
        thread.start()
    for thread in stalled:
        thread.join()
    for listener in listeners:
        after = ended.get(listener)
        print(f"{listener}: a stalled rest, closed {after if isinstance(after, str) else f'{after:.1f} s'} "
              f"after the answer")
        check(isinstance(after, float) and CLOSE_WAIT - TICK <= after <= CLOSE_WAIT + 4 * TICK,
              f"{listener}: a rest that stopped coming: the connection closed {after} s after the answer, "
              f"where a connection told close is waited on {CLOSE_WAIT} s")

finish()
