#!/usr/bin/env python3
"""KyGUI --screenshots connects to nothing but its own sample engine on
loopback: run under strace, every socket it connects is a local one. The
version check that a connection starts used to look up the version file's
host through the machine's name server."""
import ipaddress
import os
import re
import shutil
import subprocess
import sys
import tempfile

if len(sys.argv) != 2:
    sys.exit("usage: screenshots_stay_local.py KyGUI")
if shutil.which("strace") is None:
    print("skipped: strace is not installed")
    sys.exit(77)

with tempfile.TemporaryDirectory() as folder:
    trace = os.path.join(folder, "trace")
    # The leak check cannot run under a tracer; the offscreen screenshots
    # test runs it.
    asan = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS", ""), "detect_leaks=0"]))
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", ASAN_OPTIONS=asan)
    run = subprocess.run(["strace", "-f", "-qq", "-e", "trace=connect,sendto,sendmsg", "-o", trace, sys.argv[1],
                          "--screenshots", os.path.join(folder, "png")],
                         env=env, capture_output=True, text=True, timeout=240)
    if "screenshots written" not in run.stdout:
        sys.exit(f"KyGUI --screenshots failed ({run.returncode}):\n{run.stdout}\n{run.stderr}")
    with open(trace) as f:
        calls = f.read().splitlines()

# Every address a socket call named: IPv4 and IPv6.
outside = []
for line in calls:
    for address in re.findall(r'inet_addr\("([^"]+)"\)|inet_pton\(AF_INET6, "([^"]+)"', line):
        text = address[0] or address[1]
        if not ipaddress.ip_address(text).is_loopback:
            outside.append(line)
if outside:
    sys.exit("KyGUI --screenshots reached beyond loopback:\n" + "\n".join(outside))
print(f"{len(calls)} socket calls, every one local")
