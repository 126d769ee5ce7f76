"""A site's throttling, run side by side: a rule's download limit per
connection (100 kB/s), and a rule's bandwidth (400 kB/s) shared by four
clients on both listeners."""
import concurrent.futures
import math
import os
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish  # noqa: E402
from rp_setup import curl, reverse_proxy_site  # noqa: E402

PIECE = 16384  # bytes the connection reads from the back end at a time

LISTENER = "Keep-Alive Enabled=1\nKeep-Alive Timeout=2\nRequest Timeout=3\n"
RULES = [("http://slow.test/", "TargetServers={one}\nDLBWLimit=100\n"),
         ("*://shared.test/", "TargetServers={one}\nBandwidth=400\n")]

# Between two ticks the connection moves at least the limit (the
# back end is faster) and at most the limit plus the piece that
# crossed it; the intervals before the first and after the last
# tick are partial. So n bytes need at least ceil(n / (limit +
# piece)) - 1 ticks, a second apart, and at most n / limit + 1.
# The low end allows two more seconds: on a loaded machine a tick
# comes late, never early.
def window(n, per_second, overshoot):
    return n / (n / per_second + 4), n / (math.ceil(n / (per_second + overshoot)) - 2)


with reverse_proxy_site(RULES, listener=LISTENER) as site:
    base, https_port = f"http://127.0.0.1:{site['http']}", site["https"]

    size = 1536 * 1024
    limit = 100 * 1024
    shared, shared_each = 400 * 1024, 600000
    with concurrent.futures.ThreadPoolExecutor(5) as pool:
        slow = pool.submit(curl, "-o", "/dev/null", "-w", "%{speed_download} %{size_download}",
                           "-H", "Host: slow.test", f"{base}/big?n={size}")
        t0 = time.monotonic()
        urls = [f"{base}/big?n={shared_each}"] * 2 + [f"https://127.0.0.1:{https_port}/big?n={shared_each}"] * 2
        parts = [pool.submit(curl, "-o", "/dev/null", "-w", "%{size_download}", "-H", "Host: shared.test", u)
                 for u in urls]
        results = [p.result() for p in parts]
        got = [int(r[1] or b"0") for r in results]
        shared_took = time.monotonic() - t0
        speed, got_slow = slow.result()[1].decode().split()
    low, high = window(size, limit, PIECE)
    check(int(got_slow) == size and low <= float(speed) <= high,
          f"download limit: {float(speed):.0f} B/s, window {low:.0f}..{high:.0f}")
    total = sum(got)
    # One burst a second, each client passing the budget by a piece at most.
    low, high = window(total, shared, 4 * PIECE)
    rate = total / shared_took
    check(got == [shared_each] * 4 and low <= rate <= high,
          f"shared bandwidth: {rate:.0f} B/s, window {low:.0f}..{high:.0f}, {results}")

finish()
