"""The engine stops while a CONNECT tunnel is open and its target, which
reads nothing, still has bytes queued: the tunnel's lingering target socket
goes with its worker's loop, so the engine exits cleanly (under the
sanitizers: no leak reported) and the target sees its connection end."""
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish  # noqa: E402
from cp_setup import content_proxy  # noqa: E402

target = socket.create_server(("127.0.0.1", 0))
target_port = target.getsockname()[1]
with content_proxy(extra_settings=f"ConnectPorts={target_port}\nRequest Timeout=60\n") as site:
    engine = site["engine"]
    client = socket.create_connection(("127.0.0.1", site["proxy"]), timeout=10)
    client.sendall(f"CONNECT 127.0.0.1:{target_port} HTTP/1.1\r\nHost: 127.0.0.1:{target_port}\r\n\r\n".encode())
    accepted, _ = target.accept()
    answer = client.recv(4096)
    check(answer.startswith(b"HTTP/1.1 200 "), f"CONNECT answer: {answer!r}")
    # Fill every buffer on the way to a target that reads nothing.
    client.setblocking(False)
    piece, sent, deadline = b"x" * 65536, 0, time.monotonic() + 3
    while time.monotonic() < deadline:
        try:
            sent += client.send(piece)
        except BlockingIOError:
            time.sleep(0.05)
    check(sent > 1 << 20, f"only {sent} bytes went into the tunnel")
    code = engine.stop()
    check(code == 0, f"engine exit code {code}: {engine.stderr()[-2000:]}")
    check("LeakSanitizer" not in engine.stderr(), f"leak report: {engine.stderr()[-2000:]}")
    # The target's side ends with the engine: reading drains to the close.
    accepted.settimeout(10)
    ended = False
    try:
        while accepted.recv(1 << 20):
            pass
        ended = True
    except ConnectionResetError:
        ended = True
    except socket.timeout:
        pass
    check(ended, "the target's connection did not end")
    accepted.close()
    client.close()
target.close()
finish()
