"""Request heads a content proxy refuses, as raw bytes on a socket: each
gets its status and the connection closes, and nothing reaches the origin;
a head that never ends is dropped after 30 s."""
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish  # noqa: E402
from cp_setup import content_proxy  # noqa: E402
from rp_setup import raw_exchange  # noqa: E402

with content_proxy() as site:
    proxy = site["proxy"]
    url = f"http://127.0.0.1:{site['echo']}/echo".encode()
    H = b"Host: 127.0.0.1\r\n"
    cases = [
        ("Content-Length with Transfer-Encoding",
         b"POST " + url + b" HTTP/1.1\r\n" + H + b"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         400),
        ("non-numeric Content-Length", b"POST " + url + b" HTTP/1.1\r\n" + H + b"Content-Length: abc\r\n\r\n", 400),
        ("differing Content-Length lines",
         b"POST " + url + b" HTTP/1.1\r\n" + H + b"Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello", 400),
        ("obs-fold", b"GET " + url + b" HTTP/1.1\r\n" + H + b"X-A: one\r\n  two\r\n\r\n", 400),
        ("bare CR", b"GET " + url + b" HTTP/1.1\r\n" + H + b"X-A: one\rtwo\r\n\r\n", 400),
        ("NUL", b"GET " + url + b" HTTP/1.1\r\n" + H + b"X-A: one\x00two\r\n\r\n", 400),
        ("two Host lines", b"GET " + url + b" HTTP/1.1\r\n" + H + b"Host: other\r\n\r\n", 400),
        ("blank before colon", b"GET " + url + b" HTTP/1.1\r\n" + H + b"X-A : one\r\n\r\n", 400),
        ("line without colon", b"GET " + url + b" HTTP/1.1\r\n" + H + b"no colon here\r\n\r\n", 400),
        ("request line over 8 KiB", b"GET " + url + b"a" * 9000 + b" HTTP/1.1\r\n" + H + b"\r\n", 414),
        ("header line over 8 KiB", b"GET " + url + b" HTTP/1.1\r\n" + H + b"X-A: " + b"a" * 9000 + b"\r\n\r\n", 431),
        ("more than 100 header lines",
         b"GET " + url + b" HTTP/1.1\r\n" + H + b"".join(b"X-%d: v\r\n" % i for i in range(101)) + b"\r\n", 431),
        ("chunked request body",
         b"POST " + url + b" HTTP/1.1\r\n" + H + b"Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 411),
    ]
    for name, data, status in cases:
        answer, closed = raw_exchange(proxy, data)
        first = answer.split(b"\r\n", 1)[0]
        check(first.startswith(b"HTTP/1.1 %d" % status), f"{name}: {first!r}, want {status}")
        check(closed, f"{name}: connection not closed")
        check(b"X-Backend" not in answer, f"{name}: reached the origin")

    # A head that never ends: the connection is dropped after 30 s.
    with socket.create_connection(("127.0.0.1", proxy), timeout=45) as s:
        s.sendall(b"GET " + url + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        started = time.monotonic()
        try:
            rest = s.recv(1024)
            while rest:
                rest = s.recv(1024)
        except (ConnectionResetError, socket.timeout):
            pass
        took = time.monotonic() - started
        check(29 <= took <= 35, f"header deadline: closed after {took:.1f} s")

    # The proxy still serves afterwards, and stops cleanly.
    answer, _ = raw_exchange(proxy, b"GET " + url + b" HTTP/1.1\r\n" + H + b"Connection: close\r\n\r\n")
    check(answer.startswith(b"HTTP/1.1 200"), f"after the refused heads: {answer[:100]!r}")
    check(site["engine"].stop() == 0, "engine exit code")

finish()
