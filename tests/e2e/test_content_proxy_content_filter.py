"""The content filter of a content proxy: an HTML page (its media type
written in any case, with any parameters) whose visible text holds a
content keyword (any case, split by tags, written as character references,
in a gzip or chunked page) gets the 403 page and the connection closes; a
keyword only in markup, scripts or attribute values, or in a page of
another type, passes; a gzip page that passes is sent decoded; a page that
cannot be read whole (broken gzip, larger than 16 MiB) is refused. A URL
keyword, also spelt with percent-escapes, refuses the request before the
origin sees it."""
import gzip
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish, need_tools, raw_exchange  # noqa: E402
from cp_setup import content_proxy, curl, parts  # noqa: E402
from pages_origin import start_pages_origin  # noqa: E402

need_tools("curl")

HTML = "text/html; charset=utf-8"
GZIP = (("Content-Encoding", "gzip"), ("Vary", "Accept-Encoding"))
CLEAN = b"<html><body><p>" + b"Nothing to see here. " * 20 + b"</p></body></html>"
BLOCKED_TEXT = ("The requested URL \"127.0.0.1:{port}{path}\" was forbidden. Either maximum number of client "
                "connections from this IP")
pages = {
    "/clean": (HTML, CLEAN),
    "/plain": (HTML, b"<p>All about the FORBIDDEN fruit</p>"),
    "/split": (HTML, b"<p>forb<b>id</b>den</p>"),
    "/entity": (HTML, b"<p>forbi&#100;den &amp; &#x46;ORBIDDEN</p>"),
    "/phrase": (HTML, b"<p>a bad\n word</p><p>a bad word</p>"),
    "/markup": (HTML, b'<a title="forbidden" href="/forbidden">fine</a><!-- forbidden -->'
                      b"<script>var forbidden = 1;</script><style>.forbidden{}</style>"),
    "/css": ("text/css", b".x { content: 'forbidden'; }"),
    "/capitals": ("TEXT/HTML", b"<p>forbidden</p>"),
    "/parameters": (" Text/Html ;Charset=UTF-8", b"<p>forbidden</p>"),
    "/gzip-blocked": (HTML, gzip.compress(b"<p>a forbidden page</p>"), GZIP),
    "/gzip-clean": (HTML, gzip.compress(CLEAN), GZIP),
    "/gzip-broken": (HTML, b"\x1f\x8b\x08\x00 not a gzip stream", GZIP),
    "/chunked": (HTML, b"<p>" + b"x" * 5000 + b" forbidden</p>", (), True),
    "/large": (HTML, b"<p>" + b"y" * (17 << 20) + b"</p>"),
}
origin, origin_port = start_pages_origin(pages)

settings = ("ContentFilterEnabled=1\nContentFilterKeywords=forbidden;bad word;\n"
            "URLFilterEnabled=1\nURLFilterKeywords=secret-area\n")
with content_proxy(extra_settings=settings) as site:
    proxy = site["proxy"]

    def fetch(path, *args):
        code, out = curl(proxy, *args, f"http://127.0.0.1:{origin_port}{path}", timeout=60)
        check(code == 0, f"{path}: curl exit {code}")
        return parts(out)

    # (path, curl arguments, refused)
    table = [
        ("/clean", (), False),
        ("/plain", (), True),
        ("/split", (), True),
        ("/entity", (), True),
        ("/phrase", (), True),
        ("/markup", (), False),
        ("/css", (), False),
        ("/capitals", (), True),
        ("/parameters", (), True),
        ("/gzip-blocked", ("-H", "Accept-Encoding: gzip"), True),
        ("/gzip-broken", ("-H", "Accept-Encoding: gzip"), True),
        ("/chunked", (), True),
        ("/large", (), True),
    ]
    for path, args, refused in table:
        head, body = fetch(path, *args)
        if refused:
            check(head.startswith("HTTP/1.1 403 Blocked"), f"{path}: not refused: {head[:200]!r}")
            check(BLOCKED_TEXT.format(port=origin_port, path=path).encode() in body,
                  f"{path}: not the blocked page: {body[:300]!r}")
            check("\r\nConnection: close" in head, f"{path}: a refusal must close: {head!r}")
        else:
            check(head.startswith("HTTP/1.1 200 "), f"{path}: refused: {head[:200]!r}")
            check(body == pages[path][1], f"{path}: body changed ({len(body)} bytes)")

    # A gzip page that passes is sent decoded, with its length.
    head, body = fetch("/gzip-clean", "-H", "Accept-Encoding: gzip")
    check(head.startswith("HTTP/1.1 200 ") and body == CLEAN, f"gzip page: {head!r} {body[:80]!r}")
    check("Content-Encoding" not in head and "Vary" not in head and f"Content-Length: {len(CLEAN)}" in head,
          f"gzip page head: {head!r}")

    # A URL keyword, as written or with percent-escapes in the path or the
    # host: 403 and close, the origin not asked.
    for url in (f"http://127.0.0.1:{origin_port}/x/Secret-Area/y", f"http://127.0.0.1:{origin_port}/x/%73ecret-area",
                f"http://127.0.0.1:{origin_port}/x/Secret%2DArea", f"http://secret%2darea.test:{origin_port}/"):
        data, closed = raw_exchange(proxy, f"GET {url} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
        check(data.startswith(b"HTTP/1.1 403 Blocked") and closed, f"URL keyword in {url}: {data[:200]!r} "
              f"closed={closed}")

    # The connection of a page that passed stays open for the next request.
    data, closed = raw_exchange(proxy, (f"GET http://127.0.0.1:{origin_port}/markup HTTP/1.1\r\nHost: x\r\n\r\n"
                                        f"GET http://127.0.0.1:{origin_port}/clean HTTP/1.1\r\nHost: x\r\n"
                                        f"Connection: close\r\n\r\n").encode())
    check(data.count(b"HTTP/1.1 200 ") == 2, f"keep-alive after a filtered page: {data[:300]!r}")

origin.shutdown()
finish()
