"""A content proxy keeps its connection to an origin for the next request of
the same client: the echo origin reports one peer port for both, nginx's log
one connection number."""
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish  # noqa: E402
from cp_setup import content_proxy, curl  # noqa: E402

with content_proxy() as site:
    proxy, echo = site["proxy"], site["echo"]
    code, out = curl(proxy, f"http://127.0.0.1:{echo}/echo?n=1", f"http://127.0.0.1:{echo}/echo?n=2")
    ports = [int(p) for p in re.findall(rb'"peer_port": (\d+)', out)]
    check(len(ports) == 2 and ports[0] == ports[1], f"origin connection reused: {ports}")

    if site["nginx"]:
        with open(os.path.join(site["www"], "a.html"), "w") as f:
            f.write("<html>a</html>")
        with open(os.path.join(site["www"], "b.txt"), "w") as f:
            f.write("b" * 3000)
        n = f"http://127.0.0.1:{site['nginx']}"
        code, out = curl(proxy, f"{n}/a.html", f"{n}/b.txt")
        check(out.count(b"HTTP/1.1 200 OK") == 2 and b"<html>a</html>" in out and b"b" * 3000 in out,
              f"nginx through the proxy: {out[:400]!r}")
        time.sleep(0.3)
        with open(os.path.join(site["web"], "access.log")) as f:
            log = [line.split(" ", 1) for line in f.read().splitlines()]
        connections = {c for c, request in log if "/a.html" in request or "/b.txt" in request}
        check(len(log) >= 2 and len(connections) == 1, f"nginx connections: {log}")

finish()
