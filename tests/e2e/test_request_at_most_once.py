"""A request whose method HTTP does not call idempotent (POST, LOCK, MKCOL,
...) reaches the back ends at most once, through a site and a content
proxy alike: it goes on a back-end connection of its own, so a server's
close of an idle kept connection never meets it, and once a server may
have read it, it is neither sent again nor handed to the next server. Its
client then gets the 404 page, and a site counts the server's failure. It
still goes to the next server when the first could not be connected to. A
GET is still sent again on a new connection when its kept one closed
under it. POSTs every ~0.2 s to a server that closes connections idle for
0.2 s are all answered, on both proxies."""
import http.client
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import Admin, check, finish  # noqa: E402
from listeners import both  # noqa: E402
from raw_backend import FirstOnly, RawBackend, idle_closing_backend  # noqa: E402
from relay_cases import CLIENT_WAIT, curl_args, exchange, idle_close_sweep  # noqa: E402
from rp_setup import reverse_proxy_site, server_field  # noqa: E402

# The failure limit is high, so that every request tries the first server.
SITE_LISTENER = "Keep-Alive Enabled=1\nKeep-Alive Timeout=30\nRequest Timeout=20\nMax Failure Limit=1000\n"
PROMPT = 5        # seconds an answer may take


def failures(admin, port):
    return server_field(admin, port, 5)


quick = idle_closing_backend(0.2)
QUICK = quick.server_address[1]


def takes_and_quits(request):
    """Reads the whole request, acts on it, closes without an answer."""
    return b"", True


try:
    with FirstOnly() as first_only, RawBackend(takes_and_quits) as quitter:
        rules = [("http://once.test/", f"TargetServers=http://127.0.0.1:{first_only.port}/\n"),
                 ("http://quick.test/", f"TargetServers=http://127.0.0.1:{QUICK}/\n"),
                 ("http://quits.test/", f"TargetServers=http://127.0.0.1:{quitter.port}/\n")]
        site = {"rules": rules, "listener": SITE_LISTENER, "https": False,
                "servers": (first_only.port, QUICK, quitter.port)}
        with both(site=site, cp={"request_timeout": 20}) as listeners:
            for listener in listeners:
                # A GET, then on the same connection a request the server
                # acts on and never answers, the way a browser's kept
                # connection carries an order after a page: a method that is
                # not idempotent reaches the server once (and is answered:
                # it had a connection of its own); a GET is sent again on a
                # new connection, and answered.
                for method, data in (("POST", "order=1"), ("LOCK", "<lockinfo/>"), ("MKCOL", None),
                                     ("GET", None)):
                    listener.route = "once.test"
                    path = f"/{method.lower()}-{listener.kind.replace(' ', '-')}"
                    before = first_only.lines()
                    body = ["-X", method] + (["--data-binary", data] if data else [])
                    done = subprocess.run(["curl", "-s", "--max-time", str(CLIENT_WAIT),
                                           *curl_args(listener, first_only.port, "/a"), "--next",
                                           *body, *curl_args(listener, first_only.port, path)],
                                          capture_output=True, text=True)
                    taken = [line for line in first_only.lines()[len(before):] if path in line]
                    times = 2 if method == "GET" else 1
                    check(done.stdout.split() == ["200", "200"] and len(taken) == times,
                          f"{listener}: {method} after a GET on a connection its server closes unanswered: "
                          f"the client saw {done.stdout.split()}, the server took it {len(taken)} times, "
                          f"not {times}")

                # A server that takes each request whole and quits: a POST
                # reaches it once; the client gets the 404 page at once.
                listener.route = "quits.test"
                connection = http.client.HTTPConnection("127.0.0.1", listener.port, timeout=CLIENT_WAIT)
                marker = f"/quits-{listener.kind.replace(' ', '-')}"
                started = time.monotonic()
                status, answer = exchange(connection, listener, quitter.port, "POST", marker, b"x" * 10)
                took = time.monotonic() - started
                connection.close()
                quitter.wait(lambda b: False, 0.3)  # a second copy would have come by now
                copies = sum(marker.encode() in request for _, request in quitter.requests())
                check(status == 404 and b"was not available" in answer and took < PROMPT and copies == 1,
                      f"{listener}: a POST its server took and quit on: {status} after {took:.1f} s, "
                      f"it reached the server {copies} times: {answer[:120]!r}")

                # A server that closes connections idle for 0.2 s, POSTs on
                # kept client connections each after a pause that sweeps
                # across that moment.
                listener.route = "quick.test"
                answered, wrong = idle_close_sweep(listener, QUICK, "POST")
                check(not wrong, f"{listener}: POSTs to a server closing idle connections after 0.2 s: "
                                 f"{len(wrong)} of {answered} wrong: {wrong[:5]}")

                # An origin that closes the second request of each connection
                # at its head: every POST had a connection of its own.
                listener.route = "once.test"
                connection = http.client.HTTPConnection("127.0.0.1", listener.port, timeout=CLIENT_WAIT)
                got = [exchange(connection, listener, first_only.port, "POST", "/head", b"p" * 10)
                       for _ in range(30)]
                got = [status for status, _ in got]
                connection.close()
                check(got == [200] * 30, f"{listener}: POSTs to a server closing each second request at its {got} "
                                         f"head: {got.count(200)} of 30 answered")

            site_listener = listeners[0]
            admin = Admin(site_listener.setup["admin"][0])
            check(failures(admin, quitter.port) == 1 and failures(admin, QUICK) == 0 and
                  failures(admin, first_only.port) == 0,
                  f"the site's failure counts: the quitter {failures(admin, quitter.port)} (1), the idle "
                  f"closer {failures(admin, QUICK)}, the first-only server {failures(admin, first_only.port)} (0)")
            for listener in listeners:
                check(listener.engine.stop() == 0, f"{listener}: engine exit code")

    # Two servers, the first taking every POST whole and quitting: none
    # reaches the second, each client gets the 404 page and the failure
    # counts. With nothing listening on the first, the POST goes to the
    # second.
    with RawBackend(takes_and_quits) as quitter, \
            RawBackend(lambda request: b"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecond") as other:
        rules = [("http://pair.test/", f"TargetServers=http://127.0.0.1:{quitter.port}/,"
                                       f"http://127.0.0.1:{other.port}/\n"),
                 ("http://dead.test/", f"TargetServers={{dead}},http://127.0.0.1:{other.port}/\n")]
        # The second server is a backup: the first is always tried first.
        with reverse_proxy_site(rules, listener=SITE_LISTENER, https=False, servers=(quitter.port, other.port),
                                capacities={other.port: 1}) as site:
            port, admin = site["http"], Admin(site["admin"][0])
            statuses = []
            for i in range(20):
                connection = http.client.HTTPConnection("127.0.0.1", port, timeout=CLIENT_WAIT)
                connection.request("POST", f"/order?n={i}", body=b"order=%d" % i, headers={"Host": "pair.test"})
                answer = connection.getresponse()
                statuses.append(answer.status)
                answer.read()
                connection.close()
            check(statuses == [404] * 20, f"POSTs whose first server quit: {statuses}")
            check(failures(admin, quitter.port) == 20, f"the quitter's failures: {failures(admin, quitter.port)}")
            check(len(quitter.requests()) == 20 and not other.requests(),
                  f"of 20 POSTs the quitter took {len(quitter.requests())}, the second server "
                  f"{len(other.requests())}")
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=CLIENT_WAIT)
            connection.request("POST", "/order", body=b"order=dead", headers={"Host": "dead.test"})
            answer = connection.getresponse()
            check(answer.read() == b"second" and answer.status == 200 and
                  [request.endswith(b"order=dead") for _, request in other.requests()] == [True],
                  f"a POST whose first server could not be connected to: {answer.status}, the second server "
                  f"took {other.requests()}")
            connection.close()
            check(site["engine"].stop() == 0, "engine exit code")
finally:
    quick.shutdown()

finish()
