"""A site skips a back end where nothing listens, answers its 404 page when
none is left, and survives back ends that fail: a reset mid-body, garbage
for an answer, no answer at all (404 after the request time-out). A back
end that was down serves again as soon as it is back: a rule's only server
is never taken out, and when all of a rule's servers are out one is still
tried."""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish, free_port, start_backend, stop_peer  # noqa: E402
from rp_setup import curl, head_and_body, reverse_proxy_site  # noqa: E402

SOLE, PAIR = free_port(), (free_port(), free_port())
RULES = [("http://failover.test/", "TargetServers={dead},{two}\n"),
         ("http://down.test/", "TargetServers={dead}\n"),
         ("http://sole.test/", f"TargetServers=http://127.0.0.1:{SOLE}/\n"),
         ("http://pair.test/", "TargetServers=" + ",".join(f"http://127.0.0.1:{p}/" for p in PAIR) + "\n")]


def status(port, host):
    head, _ = head_and_body(port, "/echo", host=host)
    return head.split("\r\n")[0]


with reverse_proxy_site(RULES, servers=(SOLE, *PAIR)) as site:
    port = site["http"]

    # Back ends restarted: down for a few requests (more than the failure
    # limit of 3), then served by the first request after they are back.
    for host, ports in (("sole.test", (SOLE,)), ("pair.test", PAIR)):
        for _ in range(5):
            check(" 404 " in status(port, host), f"{host}: no back end yet")
        backends = [start_backend(host, p)[0] for p in ports]
        try:
            line = status(port, host)
            check(" 200 " in line, f"{host}: back again, still {line}")
        finally:
            for backend in backends:
                stop_peer(backend)

    # The dead server is skipped; none left: the 404 page naming the URL.
    for _ in range(4):
        _, body = head_and_body(port, "/echo", host="failover.test")
        check(body.startswith(b"{") and json.loads(body)["backend"] == "two", f"failover: {body[:200]!r}")
    head, body = head_and_body(port, "/x?q=1", host="down.test")
    check(" 404 " in head.split("\r\n")[0] and b"Target Server Not Found" in body and
          f"http://down.test:{port}/x?q=1".encode() in body, f"no server left: {head} {body[:300]!r}")

    # Back ends that fail: a reset mid-body, garbage, no answer at all.
    code, out = curl(f"http://127.0.0.1:{port}/reset", timeout=20)
    check(code != 0 and len(out) < 100000, f"reset mid-body: curl {code}, {len(out)} bytes")
    head, body = head_and_body(port, "/garbage")
    check(" 404 " in head.split("\r\n")[0], f"garbage answer: {head}")
    started = time.monotonic()
    head, body = head_and_body(port, "/never")
    took = time.monotonic() - started
    check(" 404 " in head.split("\r\n")[0] and took < 8, f"no answer: {head} after {took:.1f}s")
    head, body = head_and_body(port, "/echo")
    check(" 200 " in head.split("\r\n")[0], f"still serving after the failures: {head}")

    check(site["engine"].stop() == 0, "engine exit code")

finish()
