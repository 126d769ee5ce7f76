"""A site's time-outs: a back end that never answers gets the 404 page after
the request time-out, and an idle kept-alive client connection is closed
after the keep-alive time-out."""
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish  # noqa: E402
from rp_setup import curl, reverse_proxy_site  # noqa: E402

LISTENER = "Keep-Alive Enabled=1\nKeep-Alive Timeout=2\nRequest Timeout=3\n"

with reverse_proxy_site(listener=LISTENER) as site:
    started = time.monotonic()
    code, out = curl("-o", "/dev/null", "-w", "%{http_code}", f"http://127.0.0.1:{site['http']}/never")
    took = time.monotonic() - started
    check(out == b"404" and 2.5 <= took < 6, f"request time-out: {out!r} after {took:.1f}s")

    with socket.create_connection(("127.0.0.1", site["http"]), timeout=10) as s:
        s.sendall(b"GET /big?n=10 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        answer = b""
        while not answer.endswith(b"x" * 10) and b"\r\n\r\n" not in answer:
            answer += s.recv(4096)
        started = time.monotonic()
        rest = b""
        try:
            while True:
                piece = s.recv(4096)
                if not piece:
                    break
                rest += piece
        except (ConnectionResetError, socket.timeout):
            pass
        idle = time.monotonic() - started
    check(answer.startswith(b"HTTP/1.1 200") and 1.5 <= idle < 5, f"keep-alive idle close after {idle:.1f}s")

finish()
