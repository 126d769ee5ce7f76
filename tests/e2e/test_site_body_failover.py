"""A PUT (idempotent, so it may go out again) whose server takes its body and
then closes or resets without an answer fails over to the next server with
its whole body, at once, not after the request time-out. A body larger than
the site keeps for that cannot be sent again whole: its client gets the 404
page at once. Either way the failed server's failure counts. Back ends that
close idle kept-alive connections after a second, sent a PUT about every
second, answer every one. A server that resets while the body still comes
hands the request on too: the next server gets the part read so far, then
the rest. A rule with one server whose kept connection closes as a PUT
comes (its idle close crossing the request) sends the PUT again to that
server on a new connection, and no failure counts; a body too large to keep
gets the 404 page, and the failure counts, as before. (A POST never goes
out twice: test_request_at_most_once.py.)"""
import hashlib
import http.client
import json
import os
import re
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import Admin, check, finish, start_backend, stop_peer, wait_for  # noqa: E402
from raw_backend import RawBackend, idle_closing_backend  # noqa: E402
from rp_setup import reverse_proxy_site, server_field  # noqa: E402

# Long, so that a request left waiting for a body shows as a client time-out.
LISTENER = "Keep-Alive Enabled=1\nKeep-Alive Timeout=30\nRequest Timeout=60\nMax Failure Limit=1000\n"
CLIENT_WAIT = 10  # seconds a client waits for its answer
PROMPT = 5        # seconds an answer may take


def put(port, host, path, body, connection=None, pause=0.0):
    """(status, body, seconds) of a PUT; status 0 when no answer came in
    time. With `pause`, the body's first 5000 bytes go out with the head and
    the rest that many seconds later."""
    own = connection is None
    connection = connection or http.client.HTTPConnection("127.0.0.1", port, timeout=CLIENT_WAIT)
    started = time.monotonic()

    def in_two_parts():
        yield body[:5000]
        time.sleep(pause)
        yield body[5000:]

    try:
        connection.request("PUT", path, body=in_two_parts() if pause else body,
                           headers={"Host": host, "Content-Length": str(len(body))})
        answer = connection.getresponse()
        return answer.status, answer.read(), time.monotonic() - started
    except (OSError, http.client.HTTPException) as error:
        connection.close()
        return 0, repr(error).encode(), time.monotonic() - started
    finally:
        if own:
            connection.close()


def failures(admin, port):
    return server_field(admin, port, 5)


def reset_on_head():
    """A back end that resets each connection as soon as a request head
    came: (its listening socket, port)."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)

    def serve():
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            data = b""
            while b"\r\n\r\n" not in data:
                piece = conn.recv(65536)
                if not piece:
                    break
                data += piece
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            conn.close()

    threading.Thread(target=serve, daemon=True).start()
    return listener, listener.getsockname()[1]


def closes_when_kept():
    """A back end that answers the first request of each connection (the
    length of its body; a second later when its path says "hold") and
    closes the connection without an answer once the next request came
    whole, or at its head when its path says "early": (its listening
    socket, port, the bodies it took to answer)."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    answered = []

    def read_request(conn, head_only=False):
        data = b""
        while b"\r\n\r\n" not in data:
            piece = conn.recv(65536)
            if not piece:
                return None
            data += piece
        head, _, body = data.partition(b"\r\n\r\n")
        length = int(re.search(rb"\r\ncontent-length: *(\d+)", head, re.I).group(1))
        while len(body) < length and not (head_only and b"early" in head.split(b"\r\n")[0]):
            piece = conn.recv(65536)
            if not piece:
                return None
            body += piece
        return head, body

    def serve(conn):
        with conn:
            request = read_request(conn)
            if request is None:
                return
            head, body = request
            answered.append(body)
            if b"hold" in head.split(b"\r\n")[0]:
                time.sleep(1)
            text = str(len(body)).encode()
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n%s" % (len(text), text))
            read_request(conn, head_only=True)

    def accept():
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return listener, listener.getsockname()[1], answered


def takes_body_and_quits(request):
    """Reads the whole request, then closes or resets without an answer."""
    return b"", "reset" if b"mode=reset" in request.split(b"\r\n", 1)[0] else True


second, SECOND = start_backend("second")
early, EARLY = reset_on_head()
idle = [idle_closing_backend(1) for _ in range(2)]
IDLE = [server.server_address[1] for server in idle]
kept, KEPT, kept_answered = closes_when_kept()
try:
    with RawBackend(takes_body_and_quits) as quitter:
        rules = [("http://put.test/", f"TargetServers=http://127.0.0.1:{quitter.port}/,"
                                       f"http://127.0.0.1:{SECOND}/\n"),
                 ("http://early.test/", f"TargetServers=http://127.0.0.1:{EARLY}/,http://127.0.0.1:{SECOND}/\n"),
                 ("http://idle.test/", "TargetServers=" + ",".join(f"http://127.0.0.1:{p}/" for p in IDLE) + "\n"),
                 ("http://kept.test/", f"TargetServers=http://127.0.0.1:{KEPT}/\n")]
        # The second server is a backup: the quitter is always tried first.
        with reverse_proxy_site(rules, listener=LISTENER, https=False,
                                servers=(quitter.port, EARLY, SECOND, *IDLE, KEPT),
                                capacities={SECOND: 1}) as site:
            port, admin = site["http"], Admin(site["admin"][0])

            cases = [(size, mode) for size in (10, 20000) for mode in ("close", "reset")]
            for size, mode in cases:
                body = bytes(i % 251 for i in range(size))
                status, answer, took = put(port, "put.test", f"/echo?mode={mode}", body)
                name = f"{size} bytes, the first server's {mode}"
                check(status == 200 and took < PROMPT, f"{name}: {status} after {took:.1f} s: {answer[:200]!r}")
                if status == 200:
                    echoed = json.loads(answer)
                    check(echoed["backend"] == "second" and echoed["body_length"] == size and
                          echoed["body_sha256"] == hashlib.sha256(body).hexdigest(),
                          f"{name}: the second server got {echoed['body_length']} bytes")
                check(any(request.endswith(body) and f"mode={mode}".encode() in request
                          for _, request in quitter.requests()), f"{name}: the first server got the whole body")

            # The server resets while the body still comes: the next one
            # gets the part read so far, then the rest as it comes.
            body = bytes(i % 253 for i in range(20000))
            status, answer, took = put(port, "early.test", "/echo", body, pause=0.5)
            check(status == 200 and took < PROMPT and json.loads(answer)["body_sha256"] ==
                  hashlib.sha256(body).hexdigest(), f"a body still coming: {status} after {took:.1f} s: {answer[:200]!r}")

            # Too large to keep: it went out once, so it is not sent again.
            status, answer, took = put(port, "put.test", "/echo?mode=close", b"L" * 300000)
            check(status == 404 and b"Target Server Not Found" in answer and took < PROMPT,
                  f"a large body after its server quit: {status} after {took:.1f} s: {answer[:200]!r}")
            check(failures(admin, quitter.port) == len(cases) + 1,
                  f"the quitter's failures: {failures(admin, quitter.port)} of {len(cases) + 1}")

            # A PUT about every second: now and then a kept back-end
            # connection is closed by its server just as the next request
            # goes out on it. The pauses sweep across that moment.
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=CLIENT_WAIT)
            results = []
            for i in range(20):
                body = b"k" * (100 + i)
                status, answer, took = put(port, "idle.test", "/k", body, connection)
                results.append((status, answer, round(took, 1)))
                time.sleep(0.97 + 0.002 * i)
            connection.close()
            check(all(status == 200 and answer == str(100 + i).encode() and took < PROMPT
                      for i, (status, answer, took) in enumerate(results)),
                  f"a PUT a second to idle-closing back ends: {results}")

            # A server that closes each kept connection, unanswered, once the
            # next request came (or its head, while the body still comes):
            # a body it can have whole is sent again on a new connection,
            # once, the part read so far and then the rest; a larger one
            # that went out gets the 404 page, and the failure counts. (The
            # answer to the PUT held a second would clear a failure counted
            # for it: the count is read before.)
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=CLIENT_WAIT)
            coming = bytes(i % 251 for i in range(20000))
            got = [put(port, "kept.test", "/k", b"x" * 5, connection)[:2],
                   put(port, "kept.test", "/k", b"x" * 10, connection)[:2],
                   put(port, "kept.test", "/early", coming, connection, pause=0.5)[:2]]
            held = threading.Thread(target=lambda: got.append(put(port, "kept.test", "/hold", b"x" * 20000,
                                                                   connection)[:2]))
            held.start()
            arrived = wait_for(lambda: len(kept_answered) == 4, PROMPT)
            check(arrived and failures(admin, KEPT) == 0,
                  f"a PUT sent again, before its answer: it arrived {arrived}, the server's failures "
                  f"{failures(admin, KEPT)}")
            held.join()
            check(got == [(200, b"5"), (200, b"10"), (200, b"20000"), (200, b"20000")] and
                  [len(body) for body in kept_answered] == [5, 10, 20000, 20000] and kept_answered[2] == coming,
                  f"PUTs on connections the server closes when kept: {got}, it answered "
                  f"{[len(body) for body in kept_answered]}")
            status, answer, took = put(port, "kept.test", "/k", b"L" * 300000, connection)
            check(status == 404 and b"Target Server Not Found" in answer and took < PROMPT,
                  f"a large body on a connection the server closes: {status} after {took:.1f} s: {answer[:200]!r}")
            check(failures(admin, KEPT) == 1, f"the closing server's failures: {failures(admin, KEPT)}")
            connection.close()

            check(site["engine"].stop() == 0, "engine exit code")
finally:
    stop_peer(second)
    early.close()
    kept.close()
    for server in idle:
        server.shutdown()

finish()
