"""A site skips a back end where nothing listens, answers its 404 page when
none is left, and survives back ends that fail: a reset mid-body, garbage
for an answer, no answer at all (404 after the request time-out)."""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish  # noqa: E402
from rp_setup import curl, head_and_body, reverse_proxy_site  # noqa: E402

RULES = [("http://failover.test/", "TargetServers={dead},{two}\n"),
         ("http://down.test/", "TargetServers={dead}\n")]

with reverse_proxy_site(RULES) as site:
    port = site["http"]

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
