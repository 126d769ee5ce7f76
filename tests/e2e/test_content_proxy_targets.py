"""Origins a content proxy cannot or will not reach: where nothing listens,
or a name that does not resolve, the 404 page naming the URL at once; the
engine's own listening ports (the proxy itself and the administration
listener, by address and by name), 403; and an address the target domain
list denies, in whatever spelling reaches it (0.0.0.0, leading zeros,
IPv4-mapped IPv6, a Host line of an origin-form request), 403."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish, status_line  # noqa: E402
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


DENY_LOOPBACK = ("FilterDomainListMode=1\nFilterDomainListCount=3\nFilterDomainListData0=127.0.0.1\n"
                 "FilterDomainListData1=localhost\nFilterDomainListData2=*.localhost\n")

with content_proxy(extra_settings=DENY_LOOPBACK) as site:
    proxy, echo = site["proxy"], site["echo"]
    # Sent as written: curl would tidy some of these spellings itself.
    for host in ("127.0.0.1", "localhost", "LocalHost.", "a.localhost", "0.0.0.0", "127.000.000.001", "0127.0.0.1",
                 "[::ffff:127.0.0.1]", "[::ffff:7f00:1]", "[::FFFF:7F00:0001]"):
        authority = f"{host}:{echo}"
        request = f"GET http://{authority}/ HTTP/1.1\r\nHost: {authority}\r\nConnection: close\r\n\r\n"
        status = status_line(proxy, request.encode())
        check(status.startswith("HTTP/1.1 403"), f"denied target {authority}: {status!r}")
    status = status_line(proxy, f"GET / HTTP/1.1\r\nHost: 0.0.0.0:{echo}\r\nConnection: close\r\n\r\n".encode())
    check(status.startswith("HTTP/1.1 403"), f"origin-form, Host 0.0.0.0: {status!r}")
    # An address the list does not name is judged by its own form: nothing
    # listens there, so it is the 404 of a connection that failed.
    request = f"GET http://127.0.0.2:{echo}/ HTTP/1.1\r\nHost: 127.0.0.2\r\nConnection: close\r\n\r\n"
    status = status_line(proxy, request.encode())
    check(status.startswith("HTTP/1.1 404"), f"127.0.0.2 is not denied: {status!r}")

finish()
