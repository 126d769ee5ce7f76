"""An engine out of descriptors does not blame the back end. The engine runs
with a low descriptor limit; keep-alive clients come one after another and
stay, until the engine cannot open the back-end connection of the next:
that client gets the 404 page, the cause is logged (once a second at most),
and no failure is counted against the server. Once the clients have gone,
the back end serves again on both listeners, although far more than the
three failures that would take it out of the rotation came."""
import os
import re
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish, need_tools  # noqa: E402
from rp_setup import curl, reverse_proxy_site  # noqa: E402

need_tools("curl", "openssl")

MAX_FILES = 96
SHORTAGES_WANTED = 8
REQUEST = b"GET /echo HTTP/1.1\r\nHost: limit.test\r\nConnection: keep-alive\r\n\r\n"


def status_of(conn, timeout=5.0):
    """The status code of one answer on `conn` (its body read too), or 0
    when none came (a client the engine could not take yet)."""
    conn.settimeout(timeout)
    data = b""
    try:
        while b"\r\n\r\n" not in data:
            piece = conn.recv(65536)
            if not piece:
                break
            data += piece
        head, _, body = data.partition(b"\r\n\r\n")
        length = re.search(rb"(?i)\r\ncontent-length: *(\d+)", head)
        want = int(length.group(1)) if length else 0
        while len(body) < want:
            piece = conn.recv(65536)
            if not piece:
                break
            body += piece
    except OSError:
        pass
    match = re.match(rb"HTTP/1\.[01] (\d{3})", data)
    return int(match.group(1)) if match else 0


with reverse_proxy_site(max_files=MAX_FILES) as site:
    port = site["http"]
    code, out = curl(f"http://127.0.0.1:{port}/echo")
    check(code == 0 and b'"backend": "one"' in out.replace(b'":"', b'": "'), f"served before: {code} {out[:200]!r}")

    idle, shortages, unanswered = [], 0, 0
    started = time.monotonic()
    for _ in range(MAX_FILES * 2):
        if shortages >= SHORTAGES_WANTED or unanswered >= 3:
            break
        conn = socket.create_connection(("127.0.0.1", port), timeout=5)
        conn.sendall(REQUEST)
        status = status_of(conn)
        if status == 200:
            idle.append(conn)  # stays, holding its back-end connection
            continue
        conn.close()
        if status == 404:
            shortages += 1
        else:
            unanswered += 1
    took = time.monotonic() - started
    check(shortages >= SHORTAGES_WANTED,
          f"clients beyond the limit get the 404 page: {shortages} after {len(idle)} idle clients")
    for conn in idle:
        conn.close()

    log = site["engine"].stderr()
    lines = [line for line in log.splitlines() if "a shortage of this machine" in line]
    check(lines and "Too many open files" in lines[0], "the shortage is logged with its cause: " + log[-2000:])
    check(len(lines) <= took + 1, f"at most one line a second: {len(lines)} lines in {took:.1f}s")

    # The back end was never at fault: it serves at once, on both listeners.
    time.sleep(0.5)
    for scheme, listener in (("http", site["http"]), ("https", site["https"])):
        code, out = curl(f"{scheme}://127.0.0.1:{listener}/echo")
        check(code == 0 and b"one" in out and b"404" not in out[:200],
              f"{scheme}: the back end still serves after the shortage: {code} {out[:200]!r}")
    check(site["engine"].stop() == 0, "engine exit code")

finish()
