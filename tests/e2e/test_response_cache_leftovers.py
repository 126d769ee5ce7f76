"""Files a crash left in the cache folder are deleted after the listeners
open, so a folder full of them keeps no client waiting.

The folder holds 2000 bodies of ours that no index entry names (what a
stop cut short leaves), an entry the index names, and a file that is not
the cache's. The engine runs under strace, which records its bind, listen
and unlinkat calls in order: the site's socket listens before the first
leftover is deleted; the listed entry is served from the cache and the
foreign file stays; every leftover is gone within a few seconds."""
import hashlib
import os
import re
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import TempFolder, check, finish, need_tools, stop_peer, wait_for  # noqa: E402
from cache_setup import FRESH, Setup, body_of, cache_files, listed_keys  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "peers"))
import cache_origin  # noqa: E402

LEFTOVERS = 2000

need_tools("strace")


def engine_pid(tracer):
    """The traced engine: strace's child."""
    with open(f"/proc/{tracer}/task/{tracer}/children") as f:
        return int(f.read().split()[0])


with TempFolder() as data:
    setup = Setup(data)
    folder = os.path.join(data, "cache")
    origin = cache_origin.start(setup.origin_port)
    # One entry stored and listed by a first run.
    engine = setup.start()
    kept = f"/kept?{FRESH}"
    check(setup.fetch("rp", kept)[1] == 200, "the first run did not serve the page")
    check(engine.stop() == 0, "first run: engine exit code")
    check(len(listed_keys(folder)) == 1, f"the first run's index: {listed_keys(folder)}")

    leftovers = {hashlib.sha1(b"left %d" % i).hexdigest() + ".kycache" for i in range(LEFTOVERS)}
    for name in leftovers:
        with open(os.path.join(folder, name), "wb") as f:
            f.write(b"half a body")
    with open(os.path.join(folder, "notes.txt"), "w") as f:
        f.write("not the cache's")

    trace = os.path.join(data, "engine.trace")
    # LeakSanitizer cannot work under a tracer: the traced run looks for no
    # leaks (the first run did).
    options = [o for o in os.environ.get("ASAN_OPTIONS", "").split(":") if o and not o.startswith("detect_leaks=")]
    os.environ["ASAN_OPTIONS"] = ":".join(options + ["detect_leaks=0"])
    engine = setup.start(prefix=("strace", "-f", "-qq", "--seccomp-bpf", "-e", "trace=bind,listen,unlinkat",
                                 "-o", trace))
    child = engine_pid(engine.proc.pid)
    try:
        status, body = setup.fetch("rp", kept)[1::2]
        check(status == 200 and body == body_of("/kept"), f"the listed page: {status}")
        check(len(setup.hits(kept)) == 1, "the listed page was asked of the origin again")
        gone = wait_for(lambda: not leftovers & set(cache_files(folder)), timeout=30)
        check(gone, f"{len(leftovers & set(cache_files(folder)))} leftovers still there after 30 s")
        check("notes.txt" in cache_files(folder), "a foreign file in the cache folder was deleted")
        os.kill(child, signal.SIGTERM)
        code = engine.wait()
        check(code == 0, f"engine exit code {code}: {engine.stderr()[-1500:]}")

        with open(trace) as f:
            calls = f.read().splitlines()
        site = re.compile(r"bind\((\d+), \{sa_family=AF_INET, sin_port=htons\(%d\)" % setup.site_port)
        bound = [(i, match.group(1)) for i, line in enumerate(calls) if (match := site.search(line))]
        check(len(bound) == 1, f"the site's bind is not in the trace once: {bound}")
        listened = [i for i, line in enumerate(calls)
                    if bound and i > bound[0][0] and re.search(r"listen\(%s, " % bound[0][1], line)]
        deleted = [i for i, line in enumerate(calls)
                   if (match := re.search(r'unlinkat\(\d+, "([0-9a-f]{40}\.kycache)"', line))
                   and match.group(1) in leftovers]
        check(len(deleted) == LEFTOVERS, f"{len(deleted)} of {LEFTOVERS} leftovers deleted by the engine")
        check(listened and deleted and listened[0] < deleted[0],
              f"the site listened at call {listened[:1]}, the first leftover went at call {deleted[:1]}")
    finally:
        try:
            os.kill(child, signal.SIGKILL)  # the tracer's end would leave it running
        except ProcessLookupError:
            pass
        engine.__exit__(None, None, None)
        stop_peer(origin)

finish()
