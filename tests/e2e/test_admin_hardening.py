"""Hardening of the administration server against the real engine: without a
password only loopback peers are served; a peer that keeps sending wrong
passwords waits longer and longer while another peer is served at once (a
loopback peer is its account, so the guesser is nobody: root only); one
peer gets at most 8 connections."""
import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import (AS_NOBODY, Admin, Engine, TempFolder, check, closed_by_peer, finish, need_tools,  # noqa: E402
                       prepare_folder)

need_tools("curl", "xmllint")

WRONG = "Authentication Error: wrong password!"
AS_ROOT = os.geteuid() == 0 and shutil.which("setpriv") is not None


def local_non_loopback_address():
    """An IPv4 address of this machine outside 127/8, or None. Traffic from it
    to 127.0.0.1 never leaves the machine."""
    try:
        out = subprocess.run(["ip", "-4", "-o", "addr", "show"], capture_output=True, text=True,
                             timeout=10).stdout
    except (OSError, subprocess.SubprocessError):
        return None
    for address in re.findall(r"inet (\d+\.\d+\.\d+\.\d+)/", out):
        if not address.startswith("127."):
            return address
    return None


def check_throttle(engine, http_port, admin):
    """Nobody guesses from 127.0.0.2: its sixth and seventh guesses wait
    1 s and 2 s, while root's requests are answered at once."""
    guesser = Admin(http_port, password="guess", extra=["--interface", "127.0.0.2"], prefix=AS_NOBODY)
    baseline = 0.0
    for i in range(5):
        started = time.monotonic()
        kind, fields = guesser.ask("CHECK_CONNECTION")
        check(fields.get("errorMessage") == WRONG, f"guess {i}: {fields}")
        # Upper bounds on a loaded machine are relative to a plain answer.
        baseline = max(baseline, time.monotonic() - started) if i else time.monotonic() - started

    # The sixth waits about 1 s, the seventh about 2 s; meanwhile the other
    # peer is answered at once.
    timings = {}

    def guess(name):
        started = time.monotonic()
        kind, fields = guesser.ask("CHECK_CONNECTION")
        timings[name] = (time.monotonic() - started, fields)

    worker = threading.Thread(target=guess, args=("sixth",))
    worker.start()
    time.sleep(0.2)
    started = time.monotonic()
    kind, fields = admin.ask("CHECK_CONNECTION")
    other_took = time.monotonic() - started
    worker.join(timeout=40)
    took, fields_sixth = timings.get("sixth", (0, {}))
    check(fields == {"result": "true"} and other_took + 0.5 < took,
          f"other peer: {other_took:.2f} s against the held-back {took:.2f} s {fields}")
    check(0.9 <= took < 5 + baseline and fields_sixth.get("errorMessage") == WRONG,
          f"sixth guess: {took:.2f} s {fields_sixth}")
    guess("seventh")
    took, fields = timings["seventh"]
    check(1.9 <= took < 6 + baseline, f"seventh guess: {took:.2f} s {fields}")
    # The right password from the held-back peer waits too, then clears it.
    started = time.monotonic()
    kind, fields = Admin(http_port, extra=["--interface", "127.0.0.2"], prefix=AS_NOBODY).ask("CHECK_CONNECTION")
    check(fields == {"result": "true"} and time.monotonic() - started >= 3.5,
          f"right password from the held-back peer: {time.monotonic() - started:.2f} s {fields}")
    # The login cleared the count: a new guess is answered as fast as
    # another peer's request sent at the same moment (a held-back one
    # would take a second longer at least).
    timings.clear()
    worker = threading.Thread(target=guess, args=("after login",))
    worker.start()
    started = time.monotonic()
    admin.ask("CHECK_CONNECTION")
    other_took = time.monotonic() - started
    worker.join(timeout=40)
    took, _ = timings.get("after login", (99, {}))
    check(took < other_took + 0.9, f"the count was not cleared by a login: {took:.2f} s against {other_took:.2f} s")

    log = engine.stderr()
    check(log.count("administration login from 127.0.0.2 refused: wrong password") == 8,
          f"failure lines: {log}")
    check("guess" not in log and "e2e secret" not in log, "a password reached the log")


# Without a password.
with TempFolder() as tmp:
    http_port, _ = prepare_folder(tmp, password=None)
    with Engine("--data-dir", tmp) as engine:
        check(engine.wait_running(), f"engine did not start: {engine.stderr()}")
        for source in ("127.0.0.1", "127.0.0.3"):
            kind, fields = Admin(http_port, password="", extra=["--interface", source]).ask("CHECK_CONNECTION")
            check(fields == {"result": "true"}, f"empty password from {source}: {kind} {fields}")
        other = local_non_loopback_address()
        if other is None:
            print("no non-loopback address on this machine: the unit test covers the peer rule")
        else:
            kind, fields = Admin(http_port, password="", extra=["--interface", other]).ask("CHECK_CONNECTION")
            check(fields.get("errorMessage") == WRONG, f"empty password from {other}: {kind} {fields}")
            check(f"administration login from {other} refused: no administration password is set" in engine.stderr(),
                  f"no refusal line: {engine.stderr()}")
        check(engine.stop() == 0, "exit code")


# Repeated wrong passwords from one peer. Every local account shares the
# loopback addresses, and a loopback peer is held back as its account: the
# guesser is another account (nobody) than the administrator.
with TempFolder() as tmp:
    http_port, _ = prepare_folder(tmp)
    with Engine("--data-dir", tmp) as engine:
        check(engine.wait_running(), f"engine did not start: {engine.stderr()}")
        admin = Admin(http_port, extra=["--interface", "127.0.0.1"])
        if not AS_ROOT:
            print("not root: no second local account to guess from; the unit tests cover the throttle")
        else:
            check_throttle(engine, http_port, admin)

        # At most 8 connections of one peer: the ninth is closed at once.
        held = []
        for _ in range(8):
            s = socket.socket()
            s.bind(("127.0.0.4", 0))
            s.connect(("127.0.0.1", http_port))
            held.append(s)
        time.sleep(0.3)
        ninth = socket.socket()
        ninth.bind(("127.0.0.4", 0))
        ninth.settimeout(5)
        ninth.connect(("127.0.0.1", http_port))
        check(closed_by_peer(ninth, 5), "a ninth connection of one peer was kept")
        kind, fields = admin.ask("CHECK_CONNECTION")
        check(fields == {"result": "true"}, f"another peer while one is at its cap: {fields}")
        for s in held + [ninth]:
            s.close()
        check(engine.stop() == 0, "exit code")

finish()
