"""A request body that stops coming or only trickles, through a site and a
content proxy alike: once a whole head has come, the client may leave at
most the request time-out (60 s when that is longer) between two reads of
its body, and the time its body's bytes are awaited may pass that deadline
only by a second per 500 bytes received; otherwise it gets 408, its
connection closes and the back-end request that was under way is aborted
(the back end sees its connection end). A body that keeps coming above that
rate is served however long it takes in all. The request time-outs of the
set-ups are short: 3 s for the site, 5 s for the content proxy."""
import concurrent.futures
import os
import select
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish  # noqa: E402
from raw_backend import RawBackend, through_both  # noqa: E402

DEADLINE = {"site": 3.0, "content proxy": 5.0}  # the set-ups' Request Timeout
# (name, body length, bytes sent at once after the head, then a piece of
# that many bytes every `every` seconds (None: a third of the deadline)
# until the body is whole or an answer comes, whether 408 is the answer)
CASES = [
    ("no body byte after the head", 10, 0, 0, None, True),
    ("the body stops midway", 10, 4, 0, None, True),
    ("one byte a second past the deadline", 100, 0, 1, 1.0, True),
    ("a steady body above the minimum rate", 12004, 4, 2000, None, False),
]


def answer(request):
    return b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nsave"


def read_all(s, timeout):
    s.settimeout(timeout)
    data = b""
    try:
        while True:
            piece = s.recv(65536)
            if not piece:
                return data, True
            data += piece
            if data.endswith(b"save"):
                return data, False
    except ConnectionResetError:
        return data, True
    except socket.timeout:
        return data, False


def send_body(s, body, at_once, piece, every):
    """Sends the body as the case says; stops early when the engine answers
    or closes (the 408 may race the next piece). Returns when the last
    byte went."""
    s.sendall(body[:at_once])
    sent = at_once
    last = time.monotonic()
    while piece and sent < len(body):
        if select.select([s], [], [], every)[0]:
            break
        try:
            s.sendall(body[sent:sent + piece])
        except (BrokenPipeError, ConnectionResetError):
            break
        sent += piece
        last = time.monotonic()
    return last


def run_cases(listener, backend):
    deadline = DEADLINE[str(listener)]
    for index, (name, length, at_once, piece, every, refused) in enumerate(CASES):
        what = f"{listener}: {name}"
        path = b"/upload/%s/%d" % (listener.kind.replace(" ", "-").encode(), index)
        body = bytes(b"0123456789"[i % 10] for i in range(length))
        with socket.create_connection(("127.0.0.1", listener.port), timeout=10) as s:
            s.sendall(listener.request(b"POST", path, b"Content-Length: %d\r\n" % length))
            head_sent = time.monotonic()
            last = send_body(s, body, at_once, piece, every or deadline / 3)
            data, closed = read_all(s, deadline + 10)
            answered = time.monotonic()
        if refused:
            # A stalled body is refused a deadline after its last byte, a
            # trickle a deadline (and 2 ms a byte) after the head.
            took = answered - (head_sent if piece else last)
            check(data.startswith(b"HTTP/1.1 408") and closed, f"{what}: {data[:200]!r}, closed {closed}")
            check(deadline - 0.5 <= took <= deadline + 3, f"{what}: 408 after {took:.1f} s, deadline {deadline} s")
            started = [c for c in list(backend.connections) if c.received.startswith(b"POST " + path + b" ")]
            check(len(started) == 1, f"{what}: the back end saw {len(started)} requests started")
            check(all(c.ended.wait(5) for c in started), f"{what}: the back-end request was not aborted")
        else:
            took = answered - head_sent
            check(data.startswith(b"HTTP/1.1 200") and data.endswith(b"save"), f"{what}: {data[:200]!r}")
            check(took > deadline * 1.5, f"{what}: the body took {took:.1f} s, not past the deadline")
            got = [r for _, r in backend.requests() if r.startswith(b"POST " + path + b" ")]
            check(got and got[-1].endswith(body), f"{what}: the back end's last request: {got[-1][:200] if got else None!r}")


with RawBackend(answer) as backend, through_both(backend) as listeners:
    with concurrent.futures.ThreadPoolExecutor(len(listeners)) as pool:
        for done in [pool.submit(run_cases, listener, backend) for listener in listeners]:
            done.result()
    for listener in listeners:
        check(listener.engine.stop() == 0, f"{listener}: engine exit code")

finish()
