"""Request targets, methods and header values as raw bytes, through a site
and a content proxy, checked against what a raw back end receives.

The site reads an absolute URI as path, query and host, and that host
chooses the rule (it stands in for the Host line); an absolute URI whose
authority is no host (a port past 65535) gets 400; "OPTIONS *" keeps its
"*"; a method in lower case is served upper-cased (the content proxy does
the same). On both listeners a Host value with blanks, "/" or control bytes
gets 400, and so does a control byte (HT aside) in any header value: such a
request never reaches a back end. An HTTP/1.1 request without Host gets 400,
even with an absolute URI; an HTTP/1.0 one reaches the site's default
rule."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish, raw_exchange  # noqa: E402
from raw_backend import RawBackend, through_both  # noqa: E402

SITE, CP = "site", "content proxy"


def origin(listener, method, path, headers):
    """A head in the listener's own form (Host of the raw back end)."""
    return listener.request(method, path, headers)


def site_raw(line, headers=b"Connection: close\r\n"):
    """A head for the site as written: request line and header lines."""
    return lambda listener, path: (line + b"\r\n" + headers + b"\r\n").replace(b"PATH", path)


# (name, kinds, head for (listener, unique path), status, request line the
# back end must get with PATH for the unique path; None: nothing reaches it)
CASES = [
    ("absolute URI: its host chooses the rule, Host aside", [SITE],
     site_raw(b"GET http://raw.test/absPATH?x=1 HTTP/1.1", b"Host: other.test\r\nConnection: close\r\n"),
     200, b"GET /absPATH?x=1 HTTP/1.1"),
    # RFC 9112 section 3.2: an HTTP/1.1 request names its host in Host.
    ("absolute URI without Host, HTTP/1.1", [SITE], site_raw(b"GET http://raw.testPATH HTTP/1.1"), 400, None),
    ("absolute URI, scheme and host in capitals", [SITE],
     site_raw(b"GET HTTP://RAW.TESTPATH HTTP/1.1", b"Host: raw.test\r\nConnection: close\r\n"),
     200, b"GET PATH HTTP/1.1"),
    ("absolute URI without a path", [SITE],
     site_raw(b"GET http://raw.test?PATH HTTP/1.1", b"Host: raw.test\r\nConnection: close\r\n"), 200,
     b"GET /?PATH HTTP/1.1"),
    ("absolute URI with no usable authority", [SITE],
     site_raw(b"GET http://raw.test:99999PATH HTTP/1.1", b"Host: raw.test\r\nConnection: close\r\n"), 400, None),
    ("OPTIONS *", [SITE], site_raw(b"OPTIONS * HTTP/1.1", b"Host: raw.test\r\nX-Case: PATH\r\nConnection: close\r\n"),
     200, b"OPTIONS * HTTP/1.1"),
    ("method in lower case", [SITE, CP],
     lambda l, path: origin(l, b"get", path, b"Connection: close\r\n"), 200, b"GET PATH HTTP/1.1"),
    ("method in mixed case", [SITE, CP],
     lambda l, path: origin(l, b"Delete", path, b"Connection: close\r\n"), 200, b"DELETE PATH HTTP/1.1"),
    ("tab and bytes above 0x7F in a value", [SITE, CP],
     lambda l, path: origin(l, b"GET", path, b"X-A: b\tc \xe9\r\nConnection: close\r\n"), 200, b"GET PATH HTTP/1.1"),
]



def glued(listener, path):
    """A target without its "/" that continues the Host's port: the port a
    check reads is not the one the digits glued together name."""
    port = listener.backend_port
    return (b"GET %d%s HTTP/1.1\r\nHost: %s:%d\r\nConnection: close\r\n\r\n"
            % (port % 10, path, b"raw.test" if not listener.absolute else b"127.0.0.1", port // 10))


# RFC 9112 section 3.2: origin form, absolute form (http, https), CONNECT's
# authority and OPTIONS' "*", without a fragment; anything else is 400.
CASES += [
    ("target without a leading / after the Host's port", [SITE, CP], glued, 400, None),
    *[(f"target {target!r}", [SITE, CP],
       lambda l, path, target=target: (b"GET " + target.replace(b"PATH", path) + b" HTTP/1.1\r\nHost: " + l.host
                                       + b"\r\nConnection: close\r\n\r\n"), 400, None)
      for target in (b"a/..PATH", b".PATH", b"%2ePATH", b"*", b"ftp://raw.testPATH", b"raw.test:80",
                     b"PATH#x", b"PATH#b?c=d", b"PATH?a#b", b"http://raw.testPATH#x")],
    ("OPTIONS with a path", [SITE], site_raw(b"OPTIONS PATH HTTP/1.1", b"Host: raw.test\r\nConnection: close\r\n"),
     200, b"OPTIONS PATH HTTP/1.1"),
]
# RFC 9112 section 3.2: a Host value is one uri-host [":" port].
BAD_HOSTS = [b"a b c", b"x/y", b"x\\y", b"x?y", b"x#y", b"x\ty", b"x\x01y", b"x\x7fy", b"[::1", b"[", b"]", b"[]",
             b"raw.test]", b"[::1]x", b"raw.test,x", b"x, raw.test", b"b\xc3\xbccher.test", b"raw.test>", b"raw.test:8o"]
BAD_VALUES = [b"b\x01c", b"\x1b[31mred", b"b\x00c", b"b\x7f", b"b\x1fc", b"b\x0bc"]
for host in BAD_HOSTS:
    CASES.append((f"Host {host!r}", [SITE, CP],
                  lambda l, path, host=host: l.request_line(b"GET", path) + b"Host: " + host + b"\r\n\r\n", 400, None))
for value in BAD_VALUES:
    CASES.append((f"header value {value!r}", [SITE, CP],
                  lambda l, path, value=value: origin(l, b"GET", path, b"X-A: " + value + b"\r\n"), 400, None))


def answer(request):
    return b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nX-Backend: raw\r\n\r\nraw"


with RawBackend(answer) as backend, through_both(backend) as listeners:
    for listener in listeners:
        for index, (name, kinds, head, status, line) in enumerate(CASES):
            if str(listener) not in kinds:
                continue
            what = f"{listener}: {name}"
            path = b"/case-%s-%d" % (listener.kind.replace(" ", "-").encode(), index)
            data, closed = raw_exchange(listener.port, head(listener, path))
            check(data.startswith(b"HTTP/1.1 %d" % status), f"{what}: {data[:120]!r}, want {status}")
            received = [r for _, r in backend.requests() if path in r]
            if line is None:
                check(not received and b"X-Backend" not in data, f"{what}: reached a back end: {received!r}")
                check(closed, f"{what}: the connection stayed open")
                continue
            want = line.replace(b"PATH", path)
            check(len(received) == 1 and received[0].startswith(want + b"\r\n"),
                  f"{what}: the back end got {received!r}, want {want!r}")
    # Without Host: the site's default rule (back end "one" of the set-up).
    site = listeners[0]
    data, _ = raw_exchange(site.port, b"GET /echo HTTP/1.0\r\n\r\n")
    check(data.startswith(b"HTTP/1.0 200") and b"X-Backend: one" in data, f"site: without Host: {data[:200]!r}")
    # A port, an IPv6 literal and a trailing dot are Host values as before.
    for host, backend in ((b"raw.test.:80", b"raw"), (b"RAW.test:", b"raw"), (b"[::1]", b"one"), (b"[::1]:80", b"one")):
        data, _ = raw_exchange(site.port, b"GET /echo HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n" % host)
        check(data.startswith(b"HTTP/1.1 200") and b"X-Backend: " + backend in data, f"site: Host {host!r}: {data[:200]!r}")
    proxy = listeners[1]
    for host in (b"127.0.0.1.:%d" % proxy.backend_port,):
        data, _ = raw_exchange(proxy.port, b"GET /host-ok HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n" % host)
        check(data.startswith(b"HTTP/1.1 200") and b"X-Backend: raw" in data, f"{proxy}: Host {host!r}: {data[:200]!r}")
    for listener in listeners:
        check(listener.engine.stop() == 0, f"{listener}: engine exit code")

finish()
