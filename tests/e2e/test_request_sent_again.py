"""An idempotent request (GET, PUT, DELETE, OPTIONS) whose kept back-end
connection its server closed under it is sent again once, on a new
connection, through a site and a content proxy alike, with a body of up
to 64 KiB: never on another kept or set-aside connection, even after POSTs
left connections of their own behind, so that the server reads it twice
at most. A larger body that went out gets the 404 page. Requests with a
body every ~0.2 s to a server that closes connections idle for 0.2 s are
all answered."""
import http.client
import os
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish  # noqa: E402
from listeners import both  # noqa: E402
from raw_backend import FirstOnly, idle_closing_backend  # noqa: E402
from relay_cases import CLIENT_WAIT, curl_args, exchange, idle_close_sweep  # noqa: E402

SITE_LISTENER = "Keep-Alive Enabled=1\nKeep-Alive Timeout=30\nRequest Timeout=20\nMax Failure Limit=1000\n"
LARGE = 64 * 1024 + 1  # one byte more than a proxy keeps to send again

quick = idle_closing_backend(0.2)
QUICK = quick.server_address[1]

try:
    with FirstOnly() as first_only:
        rules = [("http://again.test/", f"TargetServers=http://127.0.0.1:{first_only.port}/\n"),
                 ("http://quick.test/", f"TargetServers=http://127.0.0.1:{QUICK}/\n")]
        site = {"rules": rules, "listener": SITE_LISTENER, "https": False, "servers": (first_only.port, QUICK)}
        with both(site=site, cp={"request_timeout": 20}) as listeners:
            for listener in listeners:
                listener.route = "again.test"
                kind = listener.kind.replace(" ", "-")
                # POSTs, each on a client connection of its own, as a
                # browser's forms come: each had a back-end connection of
                # its own, which no later request may take.
                for i in range(8):
                    connection = http.client.HTTPConnection("127.0.0.1", listener.port, timeout=CLIENT_WAIT)
                    status, _ = exchange(connection, listener, first_only.port, "POST", f"/form-{kind}", b"f=%d" % i)
                    connection.close()
                    check(status == 200, f"{listener}: POST {i}: {status}")

                # A GET, then on the same client connection the request the
                # server takes on the kept connection and closes on: sent
                # again once, on a new connection, and answered.
                for method, data in (("GET", None), ("PUT", "put=1"), ("DELETE", "why=old"), ("DELETE", None),
                                     ("OPTIONS", None)):
                    path = f"/{method.lower()}-{'body' if data else 'none'}-{kind}"
                    before = len(first_only.lines())
                    body = ["-X", method] + (["--data-binary", data] if data else [])
                    done = subprocess.run(["curl", "-s", "--max-time", str(CLIENT_WAIT),
                                           *curl_args(listener, first_only.port, "/a"), "--next",
                                           *body, *curl_args(listener, first_only.port, path)],
                                          capture_output=True, text=True)
                    taken = [line for line in first_only.lines()[before:] if path in line]
                    check(done.stdout.split() == ["200", "200"] and len(taken) == 2,
                          f"{listener}: {method} {'with' if data else 'without'} a body after a GET on a connection "
                          f"its server closes under it: the client saw {done.stdout.split()}, the server took it "
                          f"{len(taken)} times, not 2")

                # A body larger than is kept cannot go out again whole.
                connection = http.client.HTTPConnection("127.0.0.1", listener.port, timeout=CLIENT_WAIT)
                path = f"/large-{kind}"
                status, _ = exchange(connection, listener, first_only.port, "GET", "/b")
                before = len(first_only.lines())
                status, answer = exchange(connection, listener, first_only.port, "PUT", path, b"L" * LARGE)
                connection.close()
                taken = [line for line in first_only.lines()[before:] if path in line]
                check(status == 404 and len(taken) == 1,
                      f"{listener}: a PUT of {LARGE} bytes whose kept connection closed under it: {status}, "
                      f"taken {len(taken)} times")

            # Requests with a body across the server's idle close, the two
            # proxies at once.
            for method in ("PUT", "DELETE"):
                outcome = {}

                def sweep(listener):
                    outcome[listener.kind] = idle_close_sweep(listener, QUICK, method)

                threads = []
                for listener in listeners:
                    listener.route = "quick.test"
                    threads.append(threading.Thread(target=sweep, args=(listener,)))
                    threads[-1].start()
                for thread in threads:
                    thread.join()
                for listener in listeners:
                    answered, wrong = outcome[listener.kind]
                    check(not wrong, f"{listener}: {method}s with a body to a server closing idle connections after "
                                     f"0.2 s: {len(wrong)} of {answered} wrong: {wrong[:5]}")
            for listener in listeners:
                check(listener.engine.stop() == 0, f"{listener}: engine exit code")
finally:
    quick.shutdown()

finish()
