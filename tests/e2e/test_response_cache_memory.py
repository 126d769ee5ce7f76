"""The memory tier holds its limit under load. With cacheSize 64 MiB set by
the administrator, 640 MiB of distinct pages (half with a length, half
chunked) go through one content proxy: the memory rows that GET_CACHE_DATA
lists never add up to more than 64 MiB, and the engine's resident memory
stays below the limit + 64 MiB (checked only when the engine is no sanitizer
build, whose memory says nothing). A smaller cacheSize trims the tier at
once, and 0 empties it."""
import mmap
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import Admin, check, comma_text, declared, finish, free_port, rss_kib, stop_peer  # noqa: E402
from cp_setup import content_proxy  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "peers"))
import cache_origin  # noqa: E402

MIB = 1 << 20
LIMIT = 64
PAGE = 8 * MIB
PAGES = 80  # 640 MiB
FRESH = "cc=max-age=600"


def set_cache(admin, memory, data):
    fields = declared("SET_CACHE_OPTIONS", cacheSize=str(memory), cacheMaxObjectSize="16", diskCacheSize="0",
                      diskCacheMaxObjectSize="0", diskCacheFolder=os.path.join(data, "cache"),
                      overrideServerFrequency="false")
    return admin.ask("SET_CACHE_OPTIONS", fields)[1].get("result") == "true"


def memory_bytes(admin):
    """The bytes of the memory rows GET_CACHE_DATA lists: each row's page
    length (its key names it), 0 for one still filled with no length yet."""
    _, answer = admin.ask("GET_CACHE_DATA")
    total = 0
    for row in comma_text(answer.get("cacheData", "")):
        key, size, _, tier = comma_text(row)
        if tier == "RAM" and size != "0KB":
            total += int(key.rsplit("&n=", 1)[1])
    return total


def sanitized(pid):
    """Whether the engine carries a sanitizer's runtime: loaded as a library
    (GCC's) or linked into the program (clang's)."""
    with open(f"/proc/{pid}/maps") as f:
        if any("libasan" in line or "libtsan" in line for line in f):
            return True
    with open(f"/proc/{pid}/exe", "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as program:
        return program.find(b"__asan_init") >= 0 or program.find(b"__tsan_init") >= 0


origin_port = free_port()
origin = cache_origin.start(origin_port)
try:
    # 640 MiB through a sanitizer build beside other tests: a back end that
    # the machine keeps waiting must not meet the proxy's time-out.
    with content_proxy(cache=True, request_timeout=60) as proxy:
        admin = Admin(proxy["admin"][0])
        pid = proxy["engine"].proc.pid
        check(set_cache(admin, LIMIT, proxy["data"]), "SET_CACHE_OPTIONS refused")
        measure_rss = not sanitized(pid)
        peaks = {"ram": 0, "rss": 0}
        done = threading.Event()

        def watch():
            while not done.is_set():
                peaks["ram"] = max(peaks["ram"], memory_bytes(admin))
                peaks["rss"] = max(peaks["rss"], rss_kib(pid))
                time.sleep(0.05)

        pages = [f"http://127.0.0.1:{origin_port}/page{i}?{FRESH}&chunked={i % 2}&chunk=65536&n={PAGE}"
                 for i in range(PAGES)]
        failures = []

        def fetch(share):
            for url in share:
                got = subprocess.run(["curl", "-s", "--max-time", "60", "-o", "/dev/null", "-w", "%{http_code} %{size_download}",
                                      "-x", f"http://127.0.0.1:{proxy['proxy']}", url], capture_output=True, text=True)
                if got.stdout != f"200 {PAGE}":
                    failures.append((url, got.stdout))

        watcher = threading.Thread(target=watch)
        watcher.start()
        started = time.monotonic()
        clients = [threading.Thread(target=fetch, args=(pages[i::4],)) for i in range(4)]
        for client in clients:
            client.start()
        for client in clients:
            client.join()
        done.set()
        watcher.join()
        print(f"{PAGES * PAGE // MIB} MiB in {time.monotonic() - started:.1f} s; memory rows at most "
              f"{peaks['ram'] / MIB:.1f} MiB, resident at most {peaks['rss'] / 1024:.0f} MiB"
              + ("" if measure_rss else " (sanitizer build: not judged)"), flush=True)
        check(not failures, f"pages not relayed whole: {failures[:3]}")
        held = memory_bytes(admin)
        check(0 < held <= LIMIT * MIB and peaks["ram"] <= LIMIT * MIB,
              f"memory tier above {LIMIT} MiB: at most {peaks['ram']}, now {held}")
        if measure_rss:
            check(peaks["rss"] < (LIMIT + 64) * 1024, f"resident memory {peaks['rss']} KiB over the limit + 64 MiB")

        # A smaller limit trims at once; 0 empties the tier.
        for limit in (16, 0):
            check(set_cache(admin, limit, proxy["data"]), f"SET_CACHE_OPTIONS {limit} refused")
            held = memory_bytes(admin)
            check(held <= limit * MIB, f"cacheSize {limit} MiB leaves {held} bytes held")
finally:
    stop_peer(origin)

finish()
