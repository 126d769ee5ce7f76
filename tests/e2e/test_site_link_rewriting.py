"""Link rewriting in the HTML pages a site relays, with "Absolute URL
Translation" and "Content Translation" on: links to the back end's own
address point at the site afterwards, in a plain and in a gzip page (sent
decoded), with the Content-Length of the new page; a page with no such
link, and a page of another type, go out byte for byte."""
import gzip
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish, need_tools  # noqa: E402
from pages_origin import start_pages_origin  # noqa: E402
from rp_setup import KEEP_ALIVE, head_and_body, reverse_proxy_site  # noqa: E402

need_tools("curl")

pages = {}
origin, origin_port = start_pages_origin(pages)
INTERNAL = f"http://links.test:{origin_port}"


def page(link):
    return (f'<html><body><a href="{link}/doc?a=1">doc</a>\n<img src="{link}/img/x.png">\n'
            f'<p>"{link}/doc?a=1" stays as text too</p><a href="#top">top</a></body></html>\n').encode()


pages.update({
    "/links": ("text/html", page(INTERNAL)),
    "/gzip": ("text/html", gzip.compress(page(INTERNAL)), (("Content-Encoding", "gzip"),)),
    "/other": ("text/html", page("http://elsewhere.test")),
    "/css": ("text/css", page(INTERNAL)),
    # Media types are case-blind; parameters do not count.
    "/capitals": ("TEXT/HTML ;Charset=UTF-8", page(INTERNAL)),
})
RULES = [("http://links.test/", f"TargetServers=http://127.0.0.1:{origin_port}/\n")]
with reverse_proxy_site(RULES, listener=KEEP_ALIVE + "Absolute URL Translation=1\nContent Translation=1\n",
                        servers=(origin_port,)) as site:
    public = f"http://links.test:{site['http']}"
    for path, expected in [("/links", page(public)), ("/gzip", page(public)), ("/other", page("http://elsewhere.test")),
                           ("/css", page(INTERNAL)), ("/capitals", page(public))]:
        head, body = head_and_body(site["http"], path, ["-H", "Accept-Encoding: identity"], host="links.test")
        check(head.startswith("HTTP/1.1 200"), f"{path}: {head[:100]!r}")
        check(body == expected, f"{path}: {body!r}")
        check(f"\r\nContent-Length: {len(body)}" in head and "Content-Encoding" not in head, f"{path}: {head!r}")

origin.shutdown()
finish()
