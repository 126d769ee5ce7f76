"""The traffic totals of the administration program's Status tab count every
byte a client exchanged, on a site and a content proxy alike: each
request's head and body upwards, relayed answers and the engine's own pages
(a 404 for a back end where nothing listens, a 400 for a bad head)
downwards."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from admin_table import admin_ports  # noqa: E402
from kyharness import Admin, check, declared, finish, raw_exchange, wait_for  # noqa: E402
from listeners import both  # noqa: E402

BODY = b"u" * 1000

with both(site={"rules": [("http://dead.test/", "TargetServers={dead}\n")]}) as listeners:
    for listener in listeners:
        site = not listener.absolute
        admin = Admin(admin_ports(listener.setup["data"])[0])
        word, name = ("GET_RPROXY_STATUS", "rp") if site else ("GET_CPROXY_STATUS", "cp")

        def totals():
            _, answer = admin.ask(word, declared(word, serverName=name))
            return int(answer.get("uploadBytes", "-1")), int(answer.get("downloadBytes", "-1"))

        before = totals()
        dead = b"/x" if site else b"http://127.0.0.1:%d/x" % listener.setup["dead"]
        exchanges = [
            # relayed both ways: the head and body up, the echo's answer down
            listener.request(b"POST", "/echo", b"Content-Length: %d\r\nConnection: close\r\n" % len(BODY)) + BODY,
            # the engine's 404 page
            b"GET " + dead + b" HTTP/1.1\r\nHost: " + (b"dead.test" if site else listener.host) +
            b"\r\nConnection: close\r\n\r\n",
            # a head the engine refuses itself at its bad line (nothing follows)
            listener.request_line(b"GET", "/echo") + b"Host: " + listener.host + b"\r\nBad Name: x\r\n",
        ]
        sent = received = 0
        statuses = []
        for data in exchanges:
            out, _ = raw_exchange(listener.port, data)
            statuses.append(out.split(b" ", 2)[1:2])
            sent += len(data)
            received += len(out)
        check(statuses == [[b"200"], [b"404"], [b"400"]], f"{listener}: answers {statuses}")
        wanted = (before[0] + sent, before[1] + received)
        # The listener reports its totals once a second.
        check(wait_for(lambda: totals() == wanted, timeout=8),
              f"{listener}: totals {totals()}, wanted {wanted} (upload, download)")

finish()
