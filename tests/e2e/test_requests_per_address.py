"""ConnectionsPerIP on a site and on a content proxy alike, with raw
sockets from one client address: it counts the address's requests in
progress, not its connections. With a limit of 1: a connection whose
request was answered and that waits idle holds nothing, so the address's
next connection is served (and the idle one stays open); a request that
failed or whose client left holds nothing either; while a request of the
address is held by a back end that does not answer, the address's next
request gets the 403 page that names the client-connection limit with
Connection: close, and the connection ends after it; once the held one has
ended (its client leaves) the address is served again. Each of those cases
comes from an address of its own on 127.0.0.0/8. With a limit of 2, what a
browser does: six connections opened at once from 127.0.0.1, then a GET on
each; every one is answered, 200 or that 403 (then closed), round after
round, and while the answers are held no more than 2 are served."""
import os
import re
import socket
import sys

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, closed_by_peer, finish, read_answer_on, wait_for  # noqa: E402
from listeners import both  # noqa: E402

LIMIT_PAGE = b"maximum number of client connections from this IP"


def connect(listener, source):
    return socket.create_connection(("127.0.0.1", listener.port), timeout=10, source_address=(source, 0))


def read_answer(sock):
    """(head, body) of one answer with a Content-Length body, or None when
    the connection ended (closed or reset) before it was whole."""
    try:
        answer = read_answer_on(sock)
    except (ConnectionResetError, socket.timeout):
        return None
    return answer[:2] if answer else None


def still_open(sock):
    """Neither closed nor reset, and nothing unasked was sent on it."""
    sock.setblocking(False)
    try:
        sock.recv(1)
        return False
    except BlockingIOError:
        return True
    except OSError:
        return False
    finally:
        sock.settimeout(10)


def ask(listener, sock, path):
    """The answer to a GET of `path` on `sock` (None: none came)."""
    try:
        sock.sendall(listener.request(b"GET", path))
    except (BrokenPipeError, ConnectionResetError):
        return None
    return read_answer(sock)


def status(answer):
    return answer[0].split(b"\r\n", 1)[0].decode("latin-1") if answer else "no answer"


def next_connection(listener, source, wanted):
    """A new connection of `source` asks for /echo until its answer starts
    with `wanted` (the engine books an ended request a moment after the
    client saw its end): (answer, its connection). The connections of
    other tries are closed."""
    last = {}

    def attempt():
        sock = connect(listener, source)
        answer = ask(listener, sock, b"/echo")
        if "sock" in last:
            last["sock"].close()
        last.update(sock=sock, answer=answer)
        return status(answer).startswith(wanted)

    wait_for(attempt, timeout=5)
    return last["answer"], last["sock"]


def is_limit_refusal(answer):
    """The 403 page that names the limit, with Connection: close."""
    return (status(answer).startswith("HTTP/1.1 403") and LIMIT_PAGE in answer[1] and
            re.search(rb"\r\nconnection:[ \t]*close\r\n", answer[0], re.I) is not None)


def answered_then_idle(listener, source):
    first = connect(listener, source)
    answer = ask(listener, first, b"/echo")
    check(status(answer).startswith("HTTP/1.1 200"), f"{listener}: the address's first request: {status(answer)}")
    second, sock = next_connection(listener, source, "HTTP/1.1 200")
    check(status(second).startswith("HTTP/1.1 200"),
          f"{listener}: a new connection while the answered one waits idle: {status(second)}")
    check(still_open(first), f"{listener}: the idle connection was ended")
    return [first, sock]


def failed_at_back_end(listener, source):
    first = connect(listener, source)
    check(ask(listener, first, b"/reset") is None, f"{listener}: a back end that resets mid-answer")
    second, sock = next_connection(listener, source, "HTTP/1.1 200")
    check(status(second).startswith("HTTP/1.1 200"), f"{listener}: a new connection after a failed request: "
                                                     f"{status(second)}")
    return [first, sock]


def refused_while_held(listener, source):
    for _ in range(5):
        held = connect(listener, source)
        held.sendall(listener.request(b"GET", b"/never"))
        # Until the held request is counted the next one may still pass; and
        # one still in progress when the held one came has that refused:
        # then the address holds a request again.
        refusal, refused = next_connection(listener, source, "HTTP/1.1 403")
        if still_open(held):
            break
        held.close()
        refused.close()
    ended = closed_by_peer(refused, 10)
    check(is_limit_refusal(refusal) and ended,
          f"{listener}: a request while one is held: {refusal!r:.600}, connection ended {ended}")
    held.close()
    after, sock = next_connection(listener, source, "HTTP/1.1 200")
    check(status(after).startswith("HTTP/1.1 200"), f"{listener}: the address once the held request ended: "
                                                    f"{status(after)}")
    return [refused, sock]


CASES = [answered_then_idle, failed_at_back_end, refused_while_held]

PARALLEL_LIMIT = 2


def parallel_connections(listener):
    """Rounds of six connections at once, then a GET on each: quick answers,
    and answers the back end holds 1.5 s (those overlap)."""
    served = refused = 0
    for path in [b"/echo", b"/slow"] * 4:
        socks = [connect(listener, "127.0.0.1") for _ in range(6)]
        try:
            for sock in socks:
                sock.sendall(listener.request(b"GET", path))
            answers = [read_answer(sock) for sock in socks]
            ok = [status(a).startswith("HTTP/1.1 200") for a in answers]
            unanswered = [status(a) for a, good, sock in zip(answers, ok, socks)
                          if not good and not (is_limit_refusal(a) and closed_by_peer(sock, 10))]
            check(not unanswered, f"{listener} {path}: {sum(ok)} served, the others: {unanswered}")
            if path == b"/slow":
                check(sum(ok) <= PARALLEL_LIMIT, f"{listener}: {sum(ok)} held requests served at once")
            served += sum(ok)
            refused += len(socks) - sum(ok)
        finally:
            for sock in socks:
                sock.close()
    check(served > 0 and refused > 0, f"{listener}: {served} served, {refused} refused")


# The held request is ended by its client, long before a request time-out.
SITE_LISTENER = "Keep-Alive Enabled=1\nKeep-Alive Timeout=30\nRequest Timeout=60\n"
with both(site={"default": "ConnectionsPerIP=1\n", "listener": SITE_LISTENER},
          cp={"extra_settings": "ConnectionsPerIP=1\n", "request_timeout": 60}) as listeners:
    for listener in listeners:
        for number, case in enumerate(CASES):
            socks = case(listener, f"127.0.0.{20 + number}")
            for sock in socks:
                sock.close()

with both(site={"default": f"ConnectionsPerIP={PARALLEL_LIMIT}\n", "listener": SITE_LISTENER},
          cp={"extra_settings": f"ConnectionsPerIP={PARALLEL_LIMIT}\n", "request_timeout": 60}) as listeners:
    for listener in listeners:
        parallel_connections(listener)

finish()
