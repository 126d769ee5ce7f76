"""The response cache never answers for a client that has not passed the
listener's authentication: a page held for an authenticated request still
gets 401 (site rule with Basic) or 407 (content proxy) for a client without
credentials or with wrong ones, and the held copy serves the next
authenticated client without asking the origin (the site's page says
"public": its requests carry Authorization). CLEAR_CACHE while a client
slowly reads a held 100 MB page: the client still gets every byte."""
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import Admin, check, declared, finish, free_port, scramble, stop_peer  # noqa: E402
from rp_setup import reverse_proxy_site  # noqa: E402
from cp_setup import content_proxy  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "peers"))
import cache_origin  # noqa: E402

FRESH = "cc=max-age=600"
USER, PASSWORD = "alice", "s3 cr&t"


def body_of(path, n=1000):
    return cache_origin.body_of(path, n, "")


def hits(origin_port, target):
    done = subprocess.run(["curl", "-s", f"http://127.0.0.1:{origin_port}/__hits"], capture_output=True)
    return [line for line in done.stdout.decode().splitlines() if line.split(" ")[1] == target]


def get(args):
    """(status, body) of curl with `args`."""
    done = subprocess.run(["curl", "-s", "--max-time", "60", "-w", "\n%{http_code}", *args], capture_output=True)
    body, _, status = done.stdout.rpartition(b"\n")
    return int(status or 0), body


origin_port = free_port()
origin = cache_origin.start(origin_port)
try:
    # A site's rule asking for Basic credentials, in front of the origin; the
    # page says it may be shared, since the request carries Authorization.
    target = "/held?cc=public,max-age=600"
    rules = [("http://auth.test/", f"TargetServers=http://127.0.0.1:{origin_port}/\nAuthType=1\n"
              f"AuthUserData={USER}*" + scramble(PASSWORD).decode("latin-1") + "\n")]
    with reverse_proxy_site(rules, https=False, cache=True, servers=(origin_port,)) as site:
        url = f"http://127.0.0.1:{site['http']}{target}"
        host = ["-H", "Host: auth.test"]
        cases = [("right", ["-u", f"{USER}:{PASSWORD}"], 200), ("none", [], 401),
                 ("wrong", ["-u", f"{USER}:wrong"], 401), ("right again", ["-u", f"{USER}:{PASSWORD}"], 200)]
        for name, credentials, expected in cases:
            status, body = get([*host, *credentials, url])
            check(status == expected and (expected != 200 or body == body_of("/held")),
                  f"site, {name} credentials: {status}, {len(body)} bytes")
            check(expected == 200 or body != body_of("/held"), f"site, {name} credentials: the held page leaked")
        check(len(hits(origin_port, target)) == 1, f"site: origin asked {hits(origin_port, target)}")

    # A content proxy asking for Basic proxy credentials.
    with content_proxy(auth_users=[(USER, PASSWORD)], auth_type=1, cache=True) as proxy:
        url = f"http://127.0.0.1:{origin_port}/proxied?{FRESH}"
        via = ["-x", f"http://127.0.0.1:{proxy['proxy']}"]
        cases = [("right", ["-U", f"{USER}:{PASSWORD}"], 200), ("none", [], 407),
                 ("wrong", ["-U", f"{USER}:wrong"], 407), ("right again", ["-U", f"{USER}:{PASSWORD}"], 200)]
        for name, credentials, expected in cases:
            status, body = get([*via, *credentials, url])
            check(status == expected and (expected != 200 or body == body_of("/proxied")),
                  f"content proxy, {name} credentials: {status}, {len(body)} bytes")
            check(expected == 200 or body != body_of("/proxied"),
                  f"content proxy, {name} credentials: the held page leaked")
        check(len(hits(origin_port, f"/proxied?{FRESH}")) == 1, "content proxy: origin asked more than once")

    # CLEAR_CACHE while a held 100 MB page is read at 25 MB/s (the memory
    # tier keeps objects up to 128 MiB here).
    with content_proxy(cache=True) as proxy:
        options = declared("SET_CACHE_OPTIONS", cacheSize="256", cacheMaxObjectSize="128", diskCacheSize="0",
                           diskCacheMaxObjectSize="0", diskCacheFolder=os.path.join(proxy["data"], "cache"),
                           overrideServerFrequency="false")
        check(Admin(proxy["admin"][0]).ask("SET_CACHE_OPTIONS", options)[1].get("result") == "true",
              "SET_CACHE_OPTIONS refused")
        size = 100 * 1000 * 1000
        page = body_of("/big", size)
        url = f"http://127.0.0.1:{origin_port}/big?{FRESH}&n={size}"
        via = ["-x", f"http://127.0.0.1:{proxy['proxy']}"]
        status, body = get([*via, url])
        check(status == 200 and body == page, f"big page: {status}, {len(body)} bytes")
        slow = {}
        reader = threading.Thread(target=lambda: slow.update(answer=get([*via, "--limit-rate", "25M", url])))
        reader.start()
        time.sleep(1.0)
        kind, answer = Admin(proxy["admin"][0]).ask("CLEAR_CACHE")
        check(answer.get("result", "true") == "true", f"CLEAR_CACHE: {kind} {answer}")
        reader.join(60)
        status, body = slow.get("answer", (0, b""))
        check(status == 200 and body == page, f"read across CLEAR_CACHE: {status}, {len(body)} bytes")
        check(len(hits(origin_port, f"/big?{FRESH}&n={size}")) == 1, "the slow read asked the origin again")
        status, body = get([*via, url])
        check(status == 200 and body == page, "after CLEAR_CACHE: the page again")
        check(len(hits(origin_port, f"/big?{FRESH}&n={size}")) == 2, "after CLEAR_CACHE the page came from the cache")
finally:
    stop_peer(origin)

finish()
