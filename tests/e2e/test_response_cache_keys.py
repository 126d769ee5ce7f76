"""A content proxy keys a held page by its target URI: the scheme, the host
and the port as a number, a scheme's default port left out.

A page fetched over plain http never answers the https URL of the same
host and port: that request goes to the origin over TLS (which the plain
origin refuses), never to the copy. A port written with leading zeros, or a
default port written out, names the same copy as the usual spelling: the
copy one spelling stored answers the other, a POST to one takes it for all,
and the origin's Host line carries the port as a number, the default one
left out.

The scenario runs in a network namespace of its own where the origins can
listen on port 80 and 8000; where none can be made, on a free port only."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish, free_port, isolate_network, raw_exchange, stop_peer  # noqa: E402
from cp_setup import content_proxy  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "peers"))
import cache_origin  # noqa: E402

FRESH = "cc=public,%20max-age=600"

isolated = isolate_network()
PORTS = (80, 8000) if isolated else (free_port(),)


def ask(proxy, method, url, authority):
    """(head, body) of `method url` sent as written through the proxy, with
    the Host line a client writes for `authority`."""
    body = b"x=1" if method == "POST" else b""
    request = (f"{method} {url} HTTP/1.1\r\nHost: {authority}\r\nConnection: close\r\n"
               f"Content-Length: {len(body)}\r\n\r\n").encode() + body
    data, _ = raw_exchange(proxy, request)
    head, _, body = data.partition(b"\r\n\r\n")
    return head.decode("latin-1"), body


def has_age(head):
    return any(line.lower().startswith("age:") for line in head.split("\r\n")[1:])


def origin_requests(port, target):
    """(method, Host value) of each request the origin on `port` got for `target`."""
    done = subprocess.run(["curl", "-s", "--max-time", "10", f"http://127.0.0.1:{port}/__hits"], capture_output=True)
    return [(fields[0], fields[3]) for fields in (line.split(" ") for line in done.stdout.decode().splitlines())
            if fields[1] == target]


def spellings(port):
    """The authority that stores the page, one that finds the copy, one whose
    POST takes it, and the Host line the origin sees for all of them."""
    if port == 80:
        return "127.0.0.1:080", "127.0.0.1", "127.0.0.1:80", "127.0.0.1"
    return f"127.0.0.1:0{port}", f"127.0.0.1:{port}", f"127.0.0.1:{port}", f"127.0.0.1:{port}"


origins = []
try:
    origins = [cache_origin.start(port) for port in PORTS]
    with content_proxy(cache=True, nginx=False) as site:
        proxy = site["proxy"]
        for port in PORTS:
            stored, found, posted, host = spellings(port)
            target = f"/pc/{port}?{FRESH}"
            head, body = ask(proxy, "GET", f"http://{stored}{target}", stored)
            page = cache_origin.body_of(f"/pc/{port}", 1000, "")
            check(head.startswith("HTTP/1.1 200") and body == page, f"{stored}: the first GET: {head!r}")
            head, body = ask(proxy, "GET", f"http://{found}{target}", found)
            check(head.startswith("HTTP/1.1 200") and has_age(head) and body == page,
                  f"{found}: not answered from the copy {stored} stored: {head!r}")
            ask(proxy, "POST", f"http://{posted}{target}", posted)
            head, body = ask(proxy, "GET", f"http://{stored}{target}", stored)
            check(head.startswith("HTTP/1.1 200") and not has_age(head) and body == page,
                  f"{stored}: the copy outlived a POST to {posted}: {head!r}")
            seen = origin_requests(port, target)
            check(seen == [("GET", host), ("POST", host), ("GET", host)],
                  f"port {port}: the origin saw {seen}, not GET, POST, GET with Host {host}")

            # The same host and port over https: the plain copy is no answer.
            target = f"/scheme/{port}?{FRESH}"
            authority = f"127.0.0.1:{port}"
            ask(proxy, "GET", f"http://{authority}{target}", authority)
            head, _ = ask(proxy, "GET", f"http://{authority}{target}", authority)
            check(has_age(head), f"port {port}: the plain page was not kept: {head!r}")
            head, body = ask(proxy, "GET", f"https://{authority}{target}", authority)
            check(not head.startswith("HTTP/1.1 200") and not has_age(head),
                  f"port {port}: https answered from the plain copy: {head!r}")
finally:
    for origin in origins:
        stop_peer(origin)

finish()
