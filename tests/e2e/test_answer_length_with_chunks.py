"""A back end's answer that names both Content-Length and Transfer-Encoding,
through a site and a content proxy alike, on a kept-alive client connection:
the client gets the body framed by our chunks and no Content-Length line
(the transfer coding overrides the length), the back end's connection is
closed after that answer and the client's next request goes over a new one.
A coding other than chunked ends the body with the back end's close: the
client's connection ends too, and no length is claimed."""
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish, split_answers  # noqa: E402
from raw_backend import RawBackend, through_both  # noqa: E402

CHUNKED_BODY = b"5\r\nhello\r\n0\r\n\r\n"
# (name, the back end's framing lines, body on the wire, whether it then closes)
CASES = [
    ("length, then chunked", b"Content-Length: 3\r\nTransfer-Encoding: chunked\r\n", CHUNKED_BODY, False),
    ("chunked, then length", b"Transfer-Encoding: chunked\r\nContent-Length: 300\r\n", CHUNKED_BODY, False),
    ("two equal lengths and chunked",
     b"Content-Length: 3\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n", CHUNKED_BODY, False),
    ("a length longer than the chunks", b"Content-Length: 9999\r\nTransfer-Encoding: chunked\r\n",
     CHUNKED_BODY, False),
    ("length with a coding that is not chunked", b"Content-Length: 3\r\nTransfer-Encoding: identity\r\n",
     b"hello", True),
]


def answer(request):
    path = request.split(b" ", 2)[1].rsplit(b"/", 1)[-1]
    if path.startswith(b"case"):
        _, framing, body, close = CASES[int(path[4:])]
        return b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n" + framing + b"\r\n" + body, close
    return b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nplain"


def read_answer(s, timeout=10):
    """One answer from socket `s`, read to its last chunk, to "plain" or to
    the close: (answers, closed)."""
    data = b""
    closed = False
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and not data.endswith((b"0\r\n\r\n", b"plain")):
        try:
            piece = s.recv(65536)
        except (socket.timeout, ConnectionResetError):
            break
        if not piece:
            closed = True
            break
        data += piece
    return split_answers(data), closed


with RawBackend(answer) as backend, through_both(backend) as listeners:
    for listener in listeners:
        for index, (name, framing, body, closes) in enumerate(CASES):
            what = f"{listener}: {name}"
            kind = listener.kind.replace(" ", "-").encode()
            case, plain = b"/%s/case%d" % (kind, index), b"/%s/plain%d" % (kind, index)
            with socket.create_connection(("127.0.0.1", listener.port), timeout=10) as s:
                s.sendall(listener.request(b"GET", case))
                got, closed = read_answer(s)
                check(len(got) == 1, f"{what}: no whole answer: {got!r}")
                if not got:
                    continue
                head, received = got[0]
                check(head.startswith("HTTP/1.1 200") and received == b"hello", f"{what}: {head!r} {received!r}")
                check("content-length" not in head.lower(), f"{what}: a length went to the client: {head!r}")
                check(closes or "Transfer-Encoding: chunked" in head, f"{what}: not re-chunked: {head!r}")
                if closes:
                    check("Transfer-Encoding" not in head and closed, f"{what}: not ended by the close: {head!r}")
                    continue
                # The same client connection carries the next request...
                s.sendall(listener.request(b"GET", plain))
                got, _ = read_answer(s)
                check(len(got) == 1 and got[0][1] == b"plain", f"{what}: next request: {got!r}")
            # ... and the back-end connection of the doubtful answer carries
            # nothing after it: it was closed.
            carried = {path: [c for c in backend.connections if any(b" %s " % path in r for r in c.requests)]
                       for path in (case, plain)}
            check(len(carried[case]) == 1 and len(carried[plain]) == 1 and carried[case] != carried[plain],
                  f"{what}: the back-end connection was reused")
            if carried[case]:
                check(b" %s " % case in carried[case][0].requests[-1], f"{what}: a request followed on its connection")
                check(carried[case][0].ended.wait(5), f"{what}: the back-end connection stayed open")
    for listener in listeners:
        check(listener.engine.stop() == 0, f"{listener}: engine exit code")

finish()
