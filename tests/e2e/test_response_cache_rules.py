"""What the response cache may answer, as HTTP says, on both proxies.

One engine runs a site ("rp") and a content proxy ("cp") in front of one
origin (peers/cache_origin.py), which counts the requests it gets and shapes
each answer by the query. A table of cases runs through both: each case
sends its requests in a row (a fresh connection each, without waiting
between them unless the case says so) and checks the answers and how often
the origin was asked:

- a held copy answers in place of the origin's new answer only when that
  answer carries the same validator (strong ETag, or Last-Modified with the
  same length);
- no-cache, max-age=0 and Pragma: no-cache are never served without asking
  the origin; a stale copy, must-revalidate or not, never answers when the
  origin fails;
- an Expires not after the Date, or not an HTTP date, is stale, and an Age
  from upstream counts against max-age;
- every answer from a copy carries its Age;
- the origin's first header line is read like any other (Content-Encoding,
  Server, Content-Type);
- a page without freshness and validator asked with Cookie or Authorization
  is not kept for the next user, nor a 403 without freshness;
- a page whose origin breaks off before the last chunk is a cut for its
  client and is never kept as whole;
- a full tier (memory, then disk) still stores new keys, evicting the least
  recently used.
"""
import gzip
import http.client
import os
import sys
import time
from collections import namedtuple

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import TempFolder, check, declared, finish  # noqa: E402
from cache_setup import running  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "peers"))
import cache_origin  # noqa: E402


class Answer(namedtuple("Answer", "status headers body whole")):
    """status 0: the connection closed without an answer; whole False: the
    body was cut."""

    def header(self, name):
        values = self.all(name)
        return values[0] if values else None

    def all(self, name):
        return [value for key, value in self.headers if key.lower() == name.lower()]


def fetch(setup, kind, target, headers=()):
    port = setup.site_port if kind == "rp" else setup.cp_port
    url = target if kind == "rp" else f"http://127.0.0.1:{setup.origin_port}{target}"
    headers = dict(headers)
    if kind == "cp":
        headers.setdefault("Host", f"127.0.0.1:{setup.origin_port}")
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
    try:
        conn.request("GET", url, headers=headers)
        try:
            answer = conn.getresponse()
        except (http.client.RemoteDisconnected, ConnectionError):
            return Answer(0, [], b"", False)
        try:
            body, whole = answer.read(), True
        except http.client.IncompleteRead as cut:
            body, whole = cut.partial, False
        except ConnectionError:
            body, whole = b"", False
        return Answer(answer.status, answer.getheaders(), body, whole)
    finally:
        conn.close()


def page(path, version="", n=1000):
    return cache_origin.body_of(path, n, version)


ALICE, BOB = {"Cookie": "u=alice"}, {"Cookie": "u=bob"}
GZIP = {"Accept-Encoding": "gzip"}
STALE_SOON = 2.2  # past the 2 s a copy without freshness counts as fresh


def got(answer, body):
    return answer.status == 200 and answer.whole and answer.body == body


def age_of(answer):
    ages = answer.all("Age")
    return int(ages[0]) if len(ages) == 1 and ages[0].isdigit() else None


# name, query, requests as (headers, seconds to wait before), and a check of
# (answers, origin requests, kind, path). Paths are /<kind>/<name>.
CASES = [
    # 1. The origin's new answer is the client's unless it shows the held
    # entity unchanged.
    ("per-user page without validator", "cc=max-age=0&lm=0&user=1", [(ALICE, 0), (BOB, 0)],
     lambda a, hits, kind, path: got(a[0], page(path, "u=alice")) and got(a[1], page(path, "u=bob")) and hits == 2),
    ("new body without validator", "cc=max-age=0&lm=0&body=seq", [({}, 0), ({}, 0)],
     lambda a, hits, kind, path: got(a[1], page(path, "2")) and hits == 2),
    ("same last-modified other length", "cc=max-age=0&body=seq&grow=1", [({}, 0), ({}, 0)],
     lambda a, hits, kind, path: got(a[1], page(path, "2", 1002)) and hits == 2),
    ("same strong etag confirms", "cc=max-age=0&lm=0&body=seq&etag=fixed", [({}, 0), ({}, 0)],
     lambda a, hits, kind, path: got(a[1], page(path, "1")) and hits == 2),
    # 2. Never served without asking the origin first.
    ("no-cache with max-age", "cc=max-age=10000%2C%20no-cache&lm=0&body=seq", [({}, 0), ({}, 0)],
     lambda a, hits, kind, path: got(a[1], page(path, "2")) and hits == 2),
    ("no-cache", "cc=no-cache&lm=0&body=seq", [({}, 0), ({}, 0)],
     lambda a, hits, kind, path: got(a[1], page(path, "2")) and hits == 2),
    ("max-age 0", "cc=max-age=0&lm=0&body=seq", [({}, 0), ({}, 0)],
     lambda a, hits, kind, path: got(a[1], page(path, "2")) and hits == 2),
    ("pragma no-cache", "pragma=no-cache&lm=0&body=seq", [({}, 0), ({}, 0)],
     lambda a, hits, kind, path: got(a[1], page(path, "2")) and hits == 2),
    ("no-cache confirmed", "cc=no-cache", [({}, 0), ({}, 0)],
     lambda a, hits, kind, path: got(a[1], page(path)) and hits == 2),
    # 3. A stale copy never answers when the origin fails: the failure
    # reaches the client, every time.
    ("must-revalidate origin fails", "cc=must-revalidate&fail=1", [({}, 0), ({}, STALE_SOON), ({}, 0)],
     lambda a, hits, kind, path: got(a[0], page(path)) and a[1].status == 503 and a[2].status == 503 and hits == 3),
    # 4. Expiry as the origin's clock and the answer's age say.
    ("expires equal to date", "expires=3600&date=3600", [({}, 0), ({}, 0)], lambda a, hits, kind, path: hits == 2),
    ("expires before date", "expires=3600&date=7200", [({}, 0), ({}, 0)], lambda a, hits, kind, path: hits == 2),
    ("expires after date", "expires=4200&date=3600", [({}, 0), ({}, 0)], lambda a, hits, kind, path: hits == 1),
    ("expires in utc", "expires=600&expires_form=utc", [({}, 0), ({}, 0)], lambda a, hits, kind, path: hits == 2),
    ("expires with two blanks", "expires=600&expires_form=spaces", [({}, 0), ({}, 0)],
     lambda a, hits, kind, path: hits == 2),
    ("expires with dots", "expires=600&expires_form=dots", [({}, 0), ({}, 0)], lambda a, hits, kind, path: hits == 2),
    ("age past max-age", "cc=max-age=3600&age=7200", [({}, 0), ({}, 0)], lambda a, hits, kind, path: hits == 2),
    ("age within max-age", "cc=max-age=3600&age=600", [({}, 0), ({}, 0)], lambda a, hits, kind, path: hits == 1),
    # 5. The Age of an answer from a copy.
    ("age on a hit", "cc=max-age=600", [({}, 0), ({}, 0), ({"Range": "bytes=0-9"}, 0)],
     lambda a, hits, kind, path: hits == 1 and age_of(a[1]) is not None and age_of(a[1]) < 60
     and a[2].status == 206 and age_of(a[2]) is not None),
    ("age grows from upstream age", "cc=max-age=600&age=100", [({}, 0), ({}, 1.1)],
     lambda a, hits, kind, path: hits == 1 and got(a[1], page(path)) and 101 <= (age_of(a[1]) or 0) < 160),
    # 6. The first header line of the origin's answer.
    ("gzip first line", "cc=max-age=600&gzip=1&first=Content-Encoding", [(GZIP, 0), ({}, 0)],
     lambda a, hits, kind, path: hits == 1 and a[1].header("Content-Encoding") is None and got(a[1], page(path))),
    ("server first line", "cc=max-age=600&first=Server", [({}, 0), ({}, 0)],
     lambda a, hits, kind, path: hits == 1
     and ("cache-origin" in a[1].all("Server")) == (kind == "cp")),
    ("html type first line", "cc=max-age=600&first=Content-Type&type=text%2Fhtml&n=5000", [({}, 0), (GZIP, 0)],
     lambda a, hits, kind, path: hits == 1 and a[1].header("Content-Encoding") == "gzip"
     and gzip.decompress(a[1].body) == page(path, n=5000)),
    # 7. A page that may be one user's.
    ("cookie without freshness or validator", "lm=0&user=1", [(ALICE, 0), (BOB, 0)],
     lambda a, hits, kind, path: got(a[1], page(path, "u=bob")) and hits == 2),
    ("authorization without freshness or validator", "cc=public&lm=0&user=1",
     [({"Authorization": "Basic YWxpY2U6YQ=="}, 0), ({"Authorization": "Basic Ym9iOmI="}, 0)],
     lambda a, hits, kind, path: got(a[1], page(path, "Basic Ym9iOmI=")) and hits == 2),
    ("cookie with a validator", "cc=max-age=600", [(ALICE, 0), (BOB, 0)], lambda a, hits, kind, path: hits == 1),
    ("403 without freshness", "status=403", [({}, 0), ({}, 0)],
     lambda a, hits, kind, path: a[1].status == 403 and hits == 2),
    ("403 with max-age", "status=403&cc=max-age=600", [({}, 0), ({}, 0)],
     lambda a, hits, kind, path: a[1].status == 403 and hits == 1),
    # A body that ends without its last chunk: a cut for its client (who
    # takes gzip, so the answer is collected), never a page for the next.
    ("cut before the last chunk", "cc=max-age=600&type=text%2Fhtml&chunked=1&cut=1&n=60000", [(GZIP, 0), ({}, 0)],
     lambda a, hits, kind, path: a[0].status == 0 and not a[1].whole and hits == 2),
]


def run_cases(setup, kind):
    for name, query, requests, good in CASES:
        path = f"/{kind}/{name.replace(' ', '-')}"
        target = f"{path}?{query}"
        answers = []
        for headers, pause in requests:
            time.sleep(pause)
            answers.append(fetch(setup, kind, target, headers))
        hits = len(setup.hits(target))
        shown = [(a.status, a.headers, len(a.body), a.whole) for a in answers]
        check(good(answers, hits, kind, path), f"{kind} {name}: origin asked {hits} times; answers {shown}")


def set_limits(setup, memory, disk):
    options = declared("SET_CACHE_OPTIONS", cacheSize=str(memory), cacheMaxObjectSize=str(memory),
                       diskCacheSize=str(disk), diskCacheMaxObjectSize=str(disk),
                       diskCacheFolder=os.path.join(setup.data, "cache"), overrideServerFrequency="false")
    check(setup.admin.ask("SET_CACHE_OPTIONS", options)[1].get("result") == "true", "SET_CACHE_OPTIONS refused")


def full_tier(setup, kind, tier):
    """A tier of 1 MiB holds two pages of 400 kB: a third makes room by
    evicting the one not used since, not the one asked for again."""
    check(setup.admin.ask("CLEAR_CACHE")[1].get("result", "true") == "true", "CLEAR_CACHE refused")
    targets = {name: f"/{kind}/full-{tier}-{name}?cc=max-age=600&n=400000" for name in "abc"}
    for name in "abac":
        fetch(setup, kind, targets[name])
    for name, expected in (("a", 1), ("c", 1), ("b", 2)):
        answer = fetch(setup, kind, targets[name])
        path = targets[name].split("?")[0]
        check(got(answer, page(path, n=400000)) and len(setup.hits(targets[name])) == expected,
              f"{kind}, full {tier} tier: {name} asked of the origin {len(setup.hits(targets[name]))} times,"
              f" not {expected}")


with TempFolder() as data, running(data) as setup:
    for kind in ("rp", "cp"):
        run_cases(setup, kind)
    for memory, disk, tier in ((1, 0, "memory"), (0, 1, "disk")):
        set_limits(setup, memory, disk)
        for kind in ("rp", "cp"):
            full_tier(setup, kind, tier)

finish()
