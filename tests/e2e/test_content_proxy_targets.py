"""Origins a content proxy cannot or will not reach: where nothing listens,
or a name that does not resolve, the 404 page naming the URL at once; the
engine's own listening ports (the proxy itself and the administration
listener, by address and by name), 403."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish  # noqa: E402
from cp_setup import content_proxy, curl  # noqa: E402

with content_proxy() as site:
    proxy = site["proxy"]

    started = time.monotonic()
    code, out = curl(proxy, f"http://127.0.0.1:{site['dead']}/x?q=1")
    elapsed = time.monotonic() - started
    check(out.startswith(b"HTTP/1.1 404 Server Not Found") and elapsed < 1.0, f"404 in {elapsed:.2f}s: {out[:200]!r}")
    check(f"http://127.0.0.1:{site['dead']}/x?q=1".encode() in out, f"404 page names the URL: {out[-600:]!r}")
    code, out = curl(proxy, "http://no-such-host.invalid/")
    check(out.startswith(b"HTTP/1.1 404"), f"unresolvable origin: {out[:200]!r}")

    for target in (f"http://127.0.0.1:{proxy}/", f"http://localhost:{proxy}/",
                   f"http://127.0.0.1:{site['admin'][0]}/"):
        code, out = curl(proxy, target)
        check(out.startswith(b"HTTP/1.1 403 Blocked") and b"Proxy-Connection: close" in out,
              f"own endpoint {target}: {out[:200]!r}")

finish()
