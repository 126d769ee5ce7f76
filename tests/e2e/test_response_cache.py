"""Both proxies answer repeated requests from the engine's response cache.

One engine runs a site ("rp") and a content proxy ("cp") in front of one
origin (peers/cache_origin.py), which counts the requests it gets. A table
of cases runs through both: each case warms the cache with one request,
then asks again and checks the answer and how often the origin was asked.
Then the cache survives a restart (origin stopped), CLEAR_CACHE empties it
and the site's options command drops the site's entries only (kill -9:
test_response_cache_crash.py).
"""
import gzip
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import TempFolder, check, declared, finish, free_port, stop_peer  # noqa: E402
from cache_setup import EARLIER, FRESH, LAST_MODIFIED, body_of, cache_files, header, running  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "peers"))
import cache_origin  # noqa: E402


def full(path):
    return lambda status, head, body: status == 200 and body == body_of(path.split("?")[0])


# name, query, curl arguments of the second request (the first is a plain
# GET), origin requests expected after both, and a check of the second
# answer (status, head, body).
CASES = [
    ("hit", FRESH, [], 1, None),
    ("chunked hit", FRESH + "&chunked=1", [], 1, None),
    ("no-store", "cc=no-store", [], 2, None),
    ("private any case", "cc=Private", [], 2, None),
    ("vary cookie", FRESH + "&vary=Cookie", [], 2, None),
    ("vary accept-encoding", FRESH + "&vary=Accept-Encoding", [], 1, None),
    ("set-cookie", FRESH + "&cookie=1", [], 2, None),
    ("401 from origin", FRESH + "&status=401", [], 2, lambda s, h, b: s == 401),
    ("max-age 0", "cc=max-age=0", [], 2, None),
    ("expires ahead", "expires=600", [], 1, None),
    ("expired", "expires=-60", [], 2, None),
    ("cut short", FRESH + "&cut=1&n=200000", [], 2, lambda s, h, b: len(b) < 200000),
    ("gzip stored decoded", FRESH + "&gzip=1", [], 1, None),
    ("corrupt gzip not kept", FRESH + "&gzip=1&corrupt=1", [], 2, lambda s, h, b: True),
    ("if-modified-since equal", FRESH, ["-H", "If-Modified-Since: " + LAST_MODIFIED], 1,
     lambda s, h, b: s == 304 and b == b""),
    ("if-modified-since older", FRESH, ["-H", "If-Modified-Since: " + EARLIER], 1, None),
    ("if-unmodified-since changed", FRESH, ["-H", "If-Unmodified-Since: " + EARLIER], 1,
     lambda s, h, b: s == 412 and b == b""),
    ("range 0-99", FRESH, ["-H", "Range: bytes=0-99"], 1,
     lambda s, h, b: s == 206 and header(h, "Content-Range") == "bytes 0-99/1000" and len(b) == 100),
    ("range clamped", FRESH, ["-H", "Range: bytes=0-1000"], 1,
     lambda s, h, b: s == 206 and header(h, "Content-Range") == "bytes 0-999/1000" and len(b) == 1000),
    ("range past the end", FRESH, ["-H", "Range: bytes=1001-1005"], 1,
     lambda s, h, b: s == 416 and header(h, "Content-Range") == "bytes */1000"
     and header(h, "Content-Length") == "0" and b == b""),
    ("head", FRESH, ["-I"], 1, lambda s, h, b: s == 200 and header(h, "Content-Length") == "1000" and b == b""),
]


def run_cases(setup, kind):
    for name, query, args, expected_hits, check_answer in CASES:
        path = f"/{kind}/{name.replace(' ', '-')}"
        target = f"{path}?{query}"
        setup.fetch(kind, target)
        code, status, head, body = setup.fetch(kind, target, *args)
        good = check_answer or full(path)
        if "range" in name and check_answer is not None and status == 206:
            good = lambda s, h, b, c=check_answer, p=path: c(s, h, b) and b == body_of(p)[:len(b)]  # noqa: E731
        check(good(status, head, body), f"{kind} {name}: answer {status} {head!r} ({len(body)} bytes)")
        hits = setup.hits(target)
        check(len(hits) == expected_hits, f"{kind} {name}: origin asked {len(hits)} times, not {expected_hits}")
    # Later hits of an entry answer from the head its first hit built and
    # prepared: the same lines, with the request's own version and
    # connection.
    path = f"/{kind}/prepared"
    target = f"{path}?{FRESH}"
    setup.fetch(kind, target)
    heads = [setup.fetch(kind, target)[2] for _ in range(2)]
    _, _, closing, closing_body = setup.fetch(kind, target, "-H", "Connection: close")
    _, _, old, old_body = setup.fetch(kind, target, "-0")
    # The Age line counts the copy's seconds, so it may differ between hits.
    others = lambda head: [line for line in head.split("\r\n")[1:]  # noqa: E731
                           if not line.lower().startswith(("connection:", "proxy-connection:", "age:"))]
    check(others(heads[0]) == others(heads[1]) and header(heads[0], "Connection") == "keep-alive"
          and header(heads[0], "Age") is not None,
          f"{kind}: a prepared head differs: {heads!r}")
    check(others(closing) == others(heads[0]) and header(closing, "Connection") == "close"
          and closing_body == body_of(path), f"{kind}: closing hit: {closing!r}")
    check(old.startswith("HTTP/1.0 200") and others(old) == others(heads[0]) and old_body == body_of(path)
          and len(setup.hits(target)) == 1, f"{kind}: HTTP/1.0 hit: {old!r}")
    # A held first part (a range asked first, an answer cut short) and then
    # a whole request: the origin is asked for the rest only, the client
    # gets one 200 of both, and the entry is whole afterwards; a chunked
    # rest too (the client gets the entity's length, HTTP/1.0 as well). A
    # client that takes gzip gets the joined entity compressed as any whole
    # answer of its type, while the entry keeps it plain. The rest of
    # another entity is not joined: the origin's whole answer replaces the
    # entry (If-Range), and a 206 of another entity makes the proxy ask
    # again for the whole.
    half = ["-H", "Range: bytes=0-499"]
    gzip_ok = ["-H", "Accept-Encoding: gzip"]
    for name, query, first, ask, ranges, version in (
        ("completed after a range", FRESH, half, [], ["bytes=0-499", "bytes=500-"], ""),
        ("completed after a cut", FRESH + "&cut=first", [], [], ["-", "bytes=500-"], ""),
        ("chunked rest", FRESH + "&cut=first&chunked=range", [], [], ["-", "bytes=500-"], ""),
        ("chunked part and rest", FRESH + "&chunked=1", half, [], ["bytes=0-499", "bytes=500-"], ""),
        ("chunked rest to HTTP/1.0", FRESH + "&cut=first&chunked=range", [], ["-0"], ["-", "bytes=500-"], ""),
        ("joined and compressed", FRESH + "&n=5000", ["-H", "Range: bytes=0-2499"], gzip_ok,
         ["bytes=0-2499", "bytes=2500-"], ""),
        ("chunked rest compressed", FRESH + "&n=5000&cut=first&chunked=range", [], gzip_ok,
         ["-", "bytes=2500-"], ""),
        ("changed entity", FRESH + "&etag=seq", half, [], ["bytes=0-499", "bytes=500-"], "2"),
        ("if-range ignored", FRESH + "&etag=seq&ifrange=0", half, [], ["bytes=0-499", "bytes=500-", "-"], "3"),
    ):
        path = f"/{kind}/{name.replace(' ', '-')}"
        target = f"{path}?{query}"
        whole = cache_origin.body_of(path, int(dict(p.partition("=")[::2] for p in query.split("&")).get("n", 1000)),
                                     version)
        setup.fetch(kind, target, *first)
        for round_ in ("joined", "held"):
            _, status, head, body = setup.fetch(kind, target, *ask)
            if ask == gzip_ok:
                good = (header(head, "Content-Encoding") == "gzip" and header(head, "Vary") == "Accept-Encoding"
                        and header(head, "Content-Length") == str(len(body)) and gzip.decompress(body) == whole)
            else:
                good = header(head, "Content-Length") == str(len(whole)) and body == whole
            check(status == 200 and good and head.startswith("HTTP/1.0" if "-0" in ask else "HTTP/1.1"),
                  f"{kind} {name}, {round_}: {status} {head!r} ({len(body)} bytes)")
        if ask == gzip_ok:
            _, status, head, body = setup.fetch(kind, target)
            check(status == 200 and header(head, "Content-Encoding") is None and body == whole,
                  f"{kind} {name}: the entry is not the plain entity: {head!r}")
        seen = [line.split(" ")[2] for line in setup.hits(target)]
        check(seen == ranges, f"{kind} {name}: the origin saw the ranges {seen}, not {ranges}")
    # A chunked rest of another length than its Content-Range names: the
    # client sees the close, never the entity's length of bytes we cannot
    # vouch for (a compressed answer: nothing), and the entry goes with the
    # request: the whole is asked for next, and kept.
    for lie, ask in (("short", []), ("long", []), ("long", gzip_ok)):
        path = f"/{kind}/{lie}-chunked-rest{'-compressed' if ask else ''}"
        target = f"{path}?{FRESH}&n=5000&chunked=range&chunk=100&lie={lie}"
        whole = body_of(path, 5000)
        setup.fetch(kind, target, "-H", "Range: bytes=0-2499")
        code, status, head, body = setup.fetch(kind, target, *ask)
        check(code != 0 and status in (0, 200) and len(body) < len(whole) and whole.startswith(body),
              f"{kind} {path}: curl {code}, {status} {head!r} ({len(body)} bytes)")
        for round_ in ("whole", "held"):
            _, status, head, body = setup.fetch(kind, target)
            check(status == 200 and body == whole, f"{kind} {path}, {round_}: {status} {head!r}")
        seen = [line.split(" ")[2] for line in setup.hits(target)]
        check(seen == ["bytes=0-2499", "bytes=2500-", "-"], f"{kind} {path}: the origin saw the ranges {seen}")
    # gzip-coded by the origin, stored decoded: a client that takes gzip
    # still gets a body it can read.
    path = f"/{kind}/gzip-stored-decoded"
    _, status, head, body = setup.fetch(kind, path + "?" + FRESH + "&gzip=1", "-H", "Accept-Encoding: gzip")
    plain = gzip.decompress(body) if header(head, "Content-Encoding") == "gzip" else body
    check(status == 200 and plain == body_of(path), f"{kind}: gzip client of a decoded copy: {head!r}")
    # A stale copy whose Last-Modified the origin shows unchanged answers
    # (its own Date line with it); the origin's answer is dropped.
    path = f"/{kind}/revalidated"
    _, _, first_head, _ = setup.fetch(kind, path)
    time.sleep(2.5)
    _, status, head, body = setup.fetch(kind, path)
    check(status == 200 and body == body_of(path) and header(head, "Date") == header(first_head, "Date")
          and len(setup.hits(path)) == 2, f"{kind}: stale copy not confirmed: {head!r} {setup.hits(path)}")
    # Methods other than GET and HEAD go to the origin and invalidate.
    path = f"/{kind}/invalidated?" + FRESH
    setup.fetch(kind, path)
    setup.fetch(kind, path, "-X", "POST", "-d", "x=1")
    setup.fetch(kind, path)
    check(len(setup.hits(path)) == 3, f"{kind}: POST does not invalidate: {setup.hits(path)}")


with TempFolder() as data, running(data) as setup:
    for kind in ("rp", "cp"):
        run_cases(setup, kind)
    # The site compresses a held page by its type's level, never a range.
    path = "/rp/gzip-level"
    target = path + "?" + FRESH + "&n=5000"
    setup.fetch("rp", target)
    _, status, head, body = setup.fetch("rp", target, "-H", "Accept-Encoding: gzip")
    check(status == 200 and header(head, "Content-Encoding") == "gzip"
          and gzip.decompress(body) == body_of(path, 5000), f"held page not compressed: {head!r}")
    _, status, head, body = setup.fetch("rp", target, "-H", "Accept-Encoding: gzip", "-H", "Range: bytes=0-99")
    check(status == 206 and header(head, "Content-Encoding") is None and body == body_of(path, 5000)[:100],
          f"held range compressed: {head!r}")
    check(len(setup.hits(target)) == 1, "gzip answers asked the origin")

    # The administrator's view, then a restart with the origin gone.
    kind, answer = setup.admin.ask("GET_CACHE_DATA")
    check("hit" in str(answer), f"GET_CACHE_DATA lists no entry: {answer}")
    setup.engine.stop()
    stop_peer(setup.origin)
    folder = os.path.join(data, "cache")
    check(oct(os.stat(folder).st_mode & 0o777) == "0o700", "cache folder not 0700")
    check(all(os.stat(os.path.join(folder, f)).st_mode & 0o077 == 0 for f in cache_files(folder)),
          "cache files readable by others")
    setup.engine = setup.start()
    for kind in ("rp", "cp"):
        path = f"/{kind}/hit"
        _, status, _, body = setup.fetch(kind, path + "?" + FRESH)
        check(status == 200 and body == body_of(path), f"{kind}: no hit after a restart: {status}")
    setup.origin = cache_origin.start(setup.origin_port)

    # The site's options command drops the site's entries only.
    options = declared("SET_RPROXY_SERVER_OPTIONS", serverName="rp", ip="127.0.0.1", connectionLimit="900",
                       listeningPort=str(setup.site_port), secureServerPort=str(free_port()))
    answer = setup.admin.ask("SET_RPROXY_SERVER_OPTIONS", options)
    check(answer[1].get("result") == "true", f"options refused: {answer}")
    for kind, expected in (("rp", 1), ("cp", 0)):
        path = f"/{kind}/hit?" + FRESH
        subprocess.run(["curl", "-s", f"http://127.0.0.1:{setup.origin_port}/__reset"], capture_output=True)
        setup.fetch(kind, path)
        setup.fetch(kind, path)
        check(len(setup.hits(path)) == expected, f"{kind}: entries after the site's options command")

    # CLEAR_CACHE empties both tiers.
    check(setup.admin.ask("CLEAR_CACHE")[1].get("result", "true") == "true", "CLEAR_CACHE refused")
    subprocess.run(["curl", "-s", f"http://127.0.0.1:{setup.origin_port}/__reset"], capture_output=True)
    for kind in ("rp", "cp"):
        path = f"/{kind}/hit?" + FRESH
        setup.fetch(kind, path)
        check(len(setup.hits(path)) == 1, f"{kind}: served from a cleared cache")

finish()
