"""A site's rewriting: a URL rule changes the path the back end sees, header
rules change lines both ways, a catastrophic pattern hits its match limit
without stalling other connections, and a picture linked from another
site's page gets 403 (hot-link protection)."""
import concurrent.futures
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish  # noqa: E402
from rp_setup import curl, reverse_proxy_site  # noqa: E402

LISTENER = """Enable URL Rewrite=1
Rewrite Rules=^/old/(.*)$ /echo/$1
Rewrite Rules.Count=2
Rewrite Rules.2=^/(a+)+$ /never-used
Header Rewrite Enabled=1
Request Rewrite Rules="^X-Test:(.*)$ X-Test:rw$1"
Response Rewrite Rules="^X-Backend:(.*)$ X-Backend:seen$1"
Anti Hot-Link Enabled=1
"""

with reverse_proxy_site(listener=LISTENER) as site:
    base = f"http://127.0.0.1:{site['http']}"

    # URL rewrite: the back end sees the rewritten path; headers both ways.
    done = subprocess.run(["curl", "-s", "-D", "-", "-H", "X-Test: abc", base + "/old/abc?x=1"], capture_output=True)
    head, _, body = done.stdout.partition(b"\r\n\r\n")
    echo = json.loads(body)
    check(echo["request_line"] == "GET /echo/abc?x=1 HTTP/1.1", f"rewritten path: {echo['request_line']}")
    check("X-Test:rw abc" in echo["headers"], f"request header rule: {echo['headers']}")
    check(b"X-Backend:seen one" in head, f"response header rule: {head!r}")

    # A catastrophic pattern hits its match limit: no match, no stall, and
    # other connections are served meanwhile.
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        evil = pool.submit(curl, "-o", "/dev/null", "-w", "%{http_code}", base + "/" + "a" * 40 + "b")
        other = [pool.submit(curl, "-o", "/dev/null", "-w", "%{http_code}", base + "/echo") for _ in range(3)]
        codes = [f.result()[1] for f in other]
        evil_code = evil.result()[1]
    took = time.monotonic() - started
    check(codes == [b"200"] * 3 and evil_code == b"200" and took < 5,
          f"catastrophic pattern: {evil_code!r} {codes} in {took:.1f}s")

    # Hot link: another site's page links our picture.
    code, out = curl("-o", "/dev/null", "-w", "%{http_code}", "-H", "Host: shop.test",
                     "-H", "Referer: http://other.example/page.html", base + "/pics/a.jpg")
    check(out == b"403", f"hot link: {out!r}")
    code, out = curl("-o", "/dev/null", "-w", "%{http_code}", "-H", "Host: shop.test",
                     "-H", "Referer: http://shop.test/page.html", base + "/big?n=10&x=.jpg")
    check(out == b"200", f"own page: {out!r}")

finish()
