"""Request heads a site and a content proxy refuse alike, as raw bytes on a
socket: each gets its status and the connection closes, and nothing reaches
the back end; a head that never ends is dropped after 30 s (both kinds wait
out that deadline at once)."""
import concurrent.futures
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish, raw_exchange  # noqa: E402
from listeners import both  # noqa: E402

H = b"Host: 127.0.0.1\r\n"
# (name, method, path, the rest of the head after the request line, status)
CASES = [
    ("Content-Length with Transfer-Encoding", b"POST", b"/echo",
     H + b"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400),
    ("non-numeric Content-Length", b"POST", b"/echo", H + b"Content-Length: abc\r\n\r\n", 400),
    ("differing Content-Length lines", b"POST", b"/echo",
     H + b"Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello", 400),
    ("obs-fold", b"GET", b"/echo", H + b"X-A: one\r\n  two\r\n\r\n", 400),
    ("bare CR", b"GET", b"/echo", H + b"X-A: one\rtwo\r\n\r\n", 400),
    ("NUL", b"GET", b"/echo", H + b"X-A: one\x00two\r\n\r\n", 400),
    ("two Host lines", b"GET", b"/echo", H + b"Host: other\r\n\r\n", 400),
    ("blank before colon", b"GET", b"/echo", H + b"X-A : one\r\n\r\n", 400),
    ("line without colon", b"GET", b"/echo", H + b"no colon here\r\n\r\n", 400),
    ("request line over 8 KiB", b"GET", b"/" + b"a" * 9000, H + b"\r\n", 414),
    ("header line over 8 KiB", b"GET", b"/echo", H + b"X-A: " + b"a" * 9000 + b"\r\n\r\n", 431),
    ("more than 100 header lines", b"GET", b"/echo",
     H + b"".join(b"X-%d: v\r\n" % i for i in range(101)) + b"\r\n", 431),
    ("chunked request body", b"POST", b"/echo",
     H + b"Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 411),
]


def refusals(listener):
    for name, method, path, rest, status in CASES:
        answer, closed = raw_exchange(listener.port, listener.request_line(method, path) + rest)
        first = answer.split(b"\r\n", 1)[0]
        check(first.startswith(b"HTTP/1.1 %d" % status), f"{listener}: {name}: {first!r}, want {status}")
        check(closed, f"{listener}: {name}: connection not closed")
        check(b"X-Backend" not in answer, f"{listener}: {name}: reached the back end")


def header_deadline(listener):
    """A head that never ends: the connection is dropped after 30 s."""
    with socket.create_connection(("127.0.0.1", listener.port), timeout=45) as s:
        s.sendall(listener.request_line(b"GET", b"/echo") + H)
        started = time.monotonic()
        try:
            rest = s.recv(1024)
            while rest:
                rest = s.recv(1024)
        except (ConnectionResetError, socket.timeout):
            pass
        took = time.monotonic() - started
        check(29 <= took <= 35, f"{listener}: header deadline: closed after {took:.1f} s")


with both() as listeners, concurrent.futures.ThreadPoolExecutor(len(listeners)) as pool:
    waiting = [pool.submit(header_deadline, listener) for listener in listeners]
    for listener in listeners:
        refusals(listener)
    for w in waiting:
        w.result()
    for listener in listeners:
        # Still serving afterwards, and stops cleanly.
        answer, _ = raw_exchange(listener.port, listener.request(b"GET", b"/echo", b"Connection: close\r\n"))
        check(answer.startswith(b"HTTP/1.1 200"), f"{listener}: after the refused heads: {answer[:100]!r}")
        check(listener.engine.stop() == 0, f"{listener}: engine exit code")

finish()
