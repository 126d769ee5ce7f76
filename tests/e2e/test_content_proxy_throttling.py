"""Throttling of a content proxy, timed through curl -x (generous margins:
the machine may be loaded). DLBWLimit slows a download, also through a
CONNECT tunnel; ULBWLimit slows an upload; the instance's Bandwidth slows
one download and is shared by parallel ones; a limit set over the
administration protocol reaches the pooled connections of the next
clients."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import Admin, check, declared, finish, need_tools  # noqa: E402
from cp_setup import content_proxy, curl, parts  # noqa: E402
from pages_origin import start_pages_origin  # noqa: E402

need_tools("curl")

SIZE = 600 * 1024  # 6 s at 100 kB/s
origin, origin_port = start_pages_origin({"/file": ("application/octet-stream", os.urandom(SIZE))})
URL = f"http://127.0.0.1:{origin_port}/file"


def timed(proxy, *args, url=URL):
    start = time.monotonic()
    code, out = curl(proxy, *args, url, timeout=60)
    head, body = parts(out)
    return time.monotonic() - start, code, head, body


def slowed(name, seconds, low=2.5, high=30):
    check(low <= seconds <= high, f"{name}: {seconds:.2f} s, wanted {low}..{high} s")


limits = f"DLBWLimit=100\nULBWLimit=100\nConnectPorts=443,{origin_port}\n"
with content_proxy(extra_settings=limits) as site:
    proxy = site["proxy"]
    seconds, code, head, body = timed(proxy)
    check(code == 0 and len(body) == SIZE, f"download: {code} {head[:80]!r} {len(body)}")
    slowed("DLBWLimit 100 download", seconds)

    # Through a tunnel (curl -p asks CONNECT for the plain origin).
    seconds, code, head, body = timed(proxy, "-p")
    check(code == 0 and body.endswith(origin.pages["/file"][1][-100:]), f"tunnel download: {code} {head[:80]!r}")
    slowed("DLBWLimit 100 tunnel", seconds)

    # An upload of SIZE bytes to the echo origin.
    start = time.monotonic()
    done = subprocess.run(["curl", "-s", "-i", "--max-time", "60", "-x", f"http://127.0.0.1:{proxy}",
                           "-H", "Content-Type: application/octet-stream", "--data-binary", "@-",
                           f"http://127.0.0.1:{site['echo']}/echo"], input=os.urandom(SIZE), capture_output=True)
    seconds = time.monotonic() - start
    check(done.returncode == 0 and b" 200 " in done.stdout[:20], f"upload: {done.returncode} {done.stdout[:80]!r}")
    slowed("ULBWLimit 100 upload", seconds)

with content_proxy(extra_settings="Bandwidth=100\n") as site:
    proxy = site["proxy"]
    seconds, code, head, body = timed(proxy)
    check(code == 0 and len(body) == SIZE, f"bandwidth download: {code} {len(body)}")
    slowed("Bandwidth 100 download", seconds)

    # Two clients share the budget: both together take as long as one.
    start = time.monotonic()
    runs = [subprocess.Popen(["curl", "-s", "-o", "/dev/null", "-w", "%{size_download}", "--max-time", "60",
                              "-x", f"http://127.0.0.1:{proxy}", URL], stdout=subprocess.PIPE) for _ in range(2)]
    sizes = [int(run.communicate()[0] or 0) for run in runs]
    check(sizes == [SIZE, SIZE], f"parallel sizes: {sizes}")
    slowed("Bandwidth 100 shared by two", time.monotonic() - start, low=6.0, high=45)

with content_proxy() as site:
    proxy = site["proxy"]
    seconds, code, head, body = timed(proxy)
    check(code == 0 and len(body) == SIZE and seconds < 2.0, f"unlimited download: {code} {seconds:.2f} s")
    admin = Admin(site["admin"][0])
    options = {"serverName": "cp", "ip": "127.0.0.1", "listeningPort": str(proxy), "connectionLimit": "1000",
               "cacheExceptionsExtensions": "", "keepAliveEnabled": "true", "keepAliveTimeout": "30",
               "clientsPerThread": "32", "maxThreadsPooled": "512", "requestTimeout": "5",
               "bandwidthLimit": "0", "ulbwLimit": "0", "dlbwLimit": "100", "connectionsPerIP": "0"}
    kind, answer = admin.ask("SET_CPROXY_SERVER_OPTIONS", declared("SET_CPROXY_SERVER_OPTIONS", **options))
    check(answer.get("result") == "true", f"set options: {kind} {answer}")
    seconds, code, head, body = timed(proxy)
    check(code == 0 and len(body) == SIZE, f"download after the change: {code} {len(body)}")
    slowed("DLBWLimit set over administration", seconds)

origin.shutdown()
finish()
