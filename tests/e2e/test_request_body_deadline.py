"""A request body that stops coming, through a site and a content proxy
alike: once a whole head has come, the client may leave at most the
request time-out (60 s when that is longer) between two reads of its body;
then it gets 408, its connection closes and the back-end request that was
under way is aborted (the back end sees its connection end). A body that
keeps coming in time is served however long it takes in all. The request
time-outs of the set-ups are short: 3 s for the site, 5 s for the content
proxy."""
import concurrent.futures
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish  # noqa: E402
from raw_backend import RawBackend, through_both  # noqa: E402

DEADLINE = {"site": 3.0, "content proxy": 5.0}  # the set-ups' Request Timeout
BODY = b"0123456789"
# (name, body bytes sent at once after the head, then one byte every
# (fraction of the deadline) for that many bytes, whether the body stalls)
CASES = [
    ("no body byte after the head", 0, 0, True),
    ("the body stops midway", 4, 0, True),
    ("a trickle faster than the deadline", 4, 6, False),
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


def run_cases(listener, backend):
    deadline = DEADLINE[str(listener)]
    for index, (name, at_once, trickle, stalls) in enumerate(CASES):
        what = f"{listener}: {name}"
        path = b"/upload/%s/%d" % (listener.kind.replace(" ", "-").encode(), index)
        with socket.create_connection(("127.0.0.1", listener.port), timeout=10) as s:
            s.sendall(listener.request(b"POST", path, b"Content-Length: %d\r\n" % len(BODY)) + BODY[:at_once])
            for i in range(trickle):
                time.sleep(deadline / 3)
                s.sendall(BODY[at_once + i:at_once + i + 1])
            last = time.monotonic()
            data, closed = read_all(s, deadline + 10)
            took = time.monotonic() - last
        if stalls:
            check(data.startswith(b"HTTP/1.1 408") and closed, f"{what}: {data[:200]!r}, closed {closed}")
            check(deadline - 0.5 <= took <= deadline + 3, f"{what}: 408 after {took:.1f} s, deadline {deadline} s")
            started = [c for c in list(backend.connections) if c.received.startswith(b"POST " + path + b" ")]
            check(len(started) == 1, f"{what}: the back end saw {len(started)} requests started")
            check(all(c.ended.wait(5) for c in started), f"{what}: the back-end request was not aborted")
        else:
            check(data.startswith(b"HTTP/1.1 200") and data.endswith(b"save"), f"{what}: {data[:200]!r}")
            got = [r for _, r in backend.requests() if r.startswith(b"POST " + path + b" ")]
            check(got and got[-1].endswith(BODY), f"{what}: the back end's last request: {got[-1:]!r}")


with RawBackend(answer) as backend, through_both(backend) as listeners:
    with concurrent.futures.ThreadPoolExecutor(len(listeners)) as pool:
        for done in [pool.submit(run_cases, listener, backend) for listener in listeners]:
            done.result()
    for listener in listeners:
        check(listener.engine.stop() == 0, f"{listener}: engine exit code")

finish()
