"""The disk tier holds a body file open only while it is read or written.

The engine starts with a soft descriptor limit below its hard one and runs
with the hard one. Then it is allowed only 200 descriptors above what it
holds once its clients are connected, and 600 distinct cacheable pages go
through its site, the memory tier off so that every hit reads a body file:
every page is answered whole, the pages the disk tier lists are answered
from it in a second round, and the engine's open descriptors stay near
where they were throughout (each page held open would pass the limit a
third of the way through and leave the rest uncached).

After a restart, a page the disk tier holds is asked for on a kept
connection while no descriptor is left: the answer is the listener's
overload answer (503), logged, and the page stays held (served from the
tier once descriptors are back), where a missing file would drop it."""
import http.client
import os
import resource
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import (TempFolder, check, finish, leave_free_descriptors, open_descriptors,  # noqa: E402
                       out_of_descriptors_on_purpose, stop_peer, wait_for)
from cache_setup import FRESH, Setup, target_of  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "peers"))
import cache_origin  # noqa: E402

out_of_descriptors_on_purpose()
PAGES = 600
CLIENTS = 4
ROOM = 200   # descriptors allowed above those held once the clients are in
SLACK = 40   # what the work in flight may hold above them: a few per client


def soft_limit(pid):
    return resource.prlimit(pid, resource.RLIMIT_NOFILE)[0]


with TempFolder() as data:
    setup = Setup(data, "CacheSize=0")
    origin = cache_origin.start(setup.origin_port)
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    # prlimit sets the limit and becomes the engine: the process is the engine.
    engine = setup.start(prefix=("prlimit", f"--nofile={min(1024, hard // 2)}:{hard}", "--"))
    pid = engine.proc.pid
    try:
        check(soft_limit(pid) == hard, f"the engine's soft limit {soft_limit(pid)} is not its hard one {hard}")

        # Every client connected and its back-end connection made: what is
        # open now stays open.
        check(not setup.fetch_many([f"/warm{i}?cc=no-store" for i in range(CLIENTS)], CLIENTS),
              "warm-up pages not served")
        base = open_descriptors(pid)
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (base + ROOM, hard))
        peak = {"fds": base}
        done = threading.Event()

        def watch():
            while not done.is_set():
                peak["fds"] = max(peak["fds"], open_descriptors(pid))
                time.sleep(0.02)

        watcher = threading.Thread(target=watch)
        watcher.start()
        paths = [f"/page{i}?{FRESH}" for i in range(PAGES)]
        started = time.monotonic()
        wrong = setup.fetch_many(paths, CLIENTS)
        check(not wrong, f"{len(wrong)} pages not served whole while stored, e.g. {wrong[:3]}")
        held = setup.disk_keys()
        check(len(held) > 0, "the disk tier holds no page")
        # The second round: what the disk tier lists comes from its files.
        before = setup.hit_counts()
        wrong = setup.fetch_many(paths, CLIENTS)
        done.set()
        watcher.join()
        check(not wrong, f"{len(wrong)} pages not served whole in the second round, e.g. {wrong[:3]}")
        after = setup.hit_counts()
        asked = [target_of(key) for key in held if after[target_of(key)] != before[target_of(key)]]
        check(not asked, f"{len(asked)} of the {len(held)} pages the disk tier held went to the origin: {asked[:3]}")
        check(peak["fds"] <= base + SLACK,
              f"open descriptors rose from {base} to {peak['fds']} for {PAGES} pages ({len(held)} held)")
        print(f"{PAGES} pages twice in {time.monotonic() - started:.1f} s, {len(held)} held on disk, "
              f"descriptors {base} -> peak {peak['fds']}", flush=True)
        check(engine.stop() == 0, "engine exit code")

        engine = setup.start()
        pid = engine.proc.pid
        page = target_of(held[0])
        asked = setup.hit_counts()[page]
        kept = http.client.HTTPConnection("127.0.0.1", setup.site_port, timeout=20)
        kept.request("GET", "/warm?cc=no-store")
        kept.getresponse().read()
        normal = resource.prlimit(pid, resource.RLIMIT_NOFILE)
        leave_free_descriptors(pid, 0)
        kept.request("GET", page)
        answer = kept.getresponse()
        answer.read()
        resource.prlimit(pid, resource.RLIMIT_NOFILE, normal)
        kept.close()
        check((answer.version, answer.status) == (10, 503), f"no descriptor for a held page: {answer.status}")
        check(wait_for(lambda: "no descriptor for a held copy's file" in engine.stderr(), timeout=5),
              f"the shortage is not logged: {engine.stderr()[-1500:]}")
        check(not setup.fetch_many([page], 1), "the held page not served once descriptors were back")
        check(setup.hit_counts()[page] == asked, "the held page was dropped: the origin was asked for it")
        check(engine.stop() == 0, "engine exit code after the restart")
    finally:
        engine.__exit__(None, None, None)
        stop_peer(origin)

finish()
