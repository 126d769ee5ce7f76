"""A write of the disk cache that fails because the disk is full is logged,
one line a second at most, and the clients still get their pages. The
engine's data folder, and its disk cache with it, lies on a small tmpfs of
the scenario's own; once a first page is held, a file fills the tmpfs, and
new pages are asked for through the site and the content proxy for about
three seconds, each of which the disk tier fails to write."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from full_disk import enter_private_tmpfs, fill  # noqa: E402
from kyharness import check, finish, need_tools  # noqa: E402
from cache_setup import FRESH, body_of, running  # noqa: E402

need_tools("curl", "unshare", "mount")

tmpfs = enter_private_tmpfs("8m")
with running(os.path.join(tmpfs, "data")) as setup:
    _, status, _, _ = setup.fetch("rp", "/first?" + FRESH)
    check(status == 200, f"the first page: {status}")
    fill(tmpfs)
    started = time.monotonic()
    asked = 0
    while time.monotonic() - started < 3:
        for kind in ("rp", "cp"):
            path = f"/{kind}/page-{asked}"
            _, status, _, body = setup.fetch(kind, f"{path}?{FRESH}&n=100000")
            check(status == 200 and body == body_of(path, 100000), f"{kind} {path} with the disk full: {status}")
        asked += 1
    elapsed = time.monotonic() - started
    check(setup.engine.stop() == 0, "engine stops")
    lines = [line for line in setup.engine.stderr().splitlines() if line.startswith("KyEngine: disk cache: ")]
    check(lines and "No space left on device" in lines[0], f"the failed writes are logged: {lines}")
    # The stop's own last writes may add one more second.
    check(len(lines) <= int(elapsed) + 2, f"{len(lines)} lines in {elapsed:.1f} s of {asked * 2} pages: {lines}")

finish()
