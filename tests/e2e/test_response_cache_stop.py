"""A clean stop keeps what the disk tier holds, and ends soon.

Distinct pages come through the site from 8 clients at once, faster than a
disk syncs them (one sync of body, attributes and folder per page), the
memory tier off. The disk tier takes what its writer can make durable in
time and leaves the rest to the origin, so right after the last answer a
SIGTERM ends the engine within the harness's stop time. Every page the
tier listed then is in its index after the stop, and the restarted engine
serves each of them whole with the origin gone."""
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import TempFolder, check, finish, stop_peer  # noqa: E402
from cache_setup import FRESH, Setup, listed_keys, target_of  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "peers"))
import cache_origin  # noqa: E402

CLIENTS = 8
PAGES = 2000

with TempFolder() as data:
    setup = Setup(data, "CacheSize=0")
    folder = os.path.join(data, "cache")
    origin = cache_origin.start(setup.origin_port)
    engine = setup.start()
    try:
        started = time.monotonic()
        wrong = setup.fetch_many([f"/stop{i}?{FRESH}" for i in range(PAGES)], CLIENTS)
        check(not wrong, f"{len(wrong)} pages not served whole, e.g. {wrong[:3]}")
        held = setup.disk_keys()
        check(len(held) > 0, "the disk tier holds no page")
        stored = time.monotonic()
        code = engine.stop(signal.SIGTERM)
        stopped = time.monotonic()
        check(code == 0, f"the stop did not end cleanly within the harness's time: {code}")
        print(f"{PAGES} pages in {stored - started:.1f} s, {len(held)} held on disk, "
              f"stopped in {stopped - stored:.1f} s", flush=True)
        if code == 0:
            listed = sorted(listed_keys(folder))
            check(listed == held, f"the index lists {len(listed)} pages, the tier held {len(held)}: "
                                  f"{sorted(set(listed) ^ set(held))[:3]}")
            stop_peer(origin)
            engine = setup.start()
            wrong = setup.fetch_many([target_of(key) for key in listed], CLIENTS)
            check(not wrong, f"{len(wrong)} of {len(listed)} listed pages not served whole after the restart, "
                             f"e.g. {wrong[:3]}")
    finally:
        engine.__exit__(None, None, None)
        stop_peer(origin)

finish()
