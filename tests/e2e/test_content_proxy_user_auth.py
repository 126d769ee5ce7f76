"""A content proxy that asks for Basic proxy credentials: 407 with the
challenge without them or with wrong ones; the right ones pass (a password
with "@" and ":" included) and never reach the origin, while a Host line
with user information is refused (400); a POST refused for its credentials has its body read, and the
connection serves the next request."""
import os
import socket
import sys

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish, raw_exchange  # noqa: E402
from cp_setup import content_proxy, curl, parts  # noqa: E402

with content_proxy(auth_users=[("alice", "pa@ss:w0rd"), ("bob", "plain")]) as site:
    proxy, echo = site["proxy"], site["echo"]
    origin = f"http://127.0.0.1:{echo}"

    # Without credentials, or with wrong ones: 407 with the challenge.
    for extra in ([], ["-U", "alice:wrong"], ["-U", "nobody:plain"]):
        code, out = curl(proxy, *extra, f"{origin}/echo")
        check(out.startswith(b"HTTP/1.1 407 Proxy Authorization Required") and
              b'\r\nProxy-Authenticate: Basic realm="Ky Proxy Server"\r\n' in out, f"407 {extra}: {out[:300]!r}")

    # The right credentials pass, a password with "@" and ":" included, and
    # the Proxy-Authorization line never reaches the origin.
    for user, password in (("alice", "pa@ss:w0rd"), ("bob", "plain"), ("bob@example.org", "plain")):
        code, out = curl(proxy, "--proxy-user", f"{user}:{password}", f"{origin}/echo")
        head, body = parts(out)
        check(head.startswith("HTTP/1.1 200 ") and b"roxy-Authorization" not in body,
              f"credentials {user}: {out[:300]!r}")

    # User information in Host is no credential: such a Host is invalid.
    data, closed = raw_exchange(proxy, f"GET {origin}/echo HTTP/1.1\r\nHost: alice:pa@ss:w0rd@127.0.0.1:{echo}\r\n"
                                f"Connection: close\r\n\r\n".encode())
    check(data.startswith(b"HTTP/1.1 400") and b"w0rd" not in data, f"Host credentials: {data[:300]!r}")

    # A POST refused for its credentials: its body is read first, and the
    # connection then serves the next request.
    body = b"z" * 100000
    with socket.create_connection(("127.0.0.1", proxy), timeout=10) as s:
        s.sendall(f"POST {origin}/echo HTTP/1.1\r\nHost: x\r\nContent-Length: {len(body)}\r\n\r\n".encode() + body)
        got = b""
        while b"</HTML>" not in got:
            got += s.recv(65536)
        s.sendall(f"GET {origin}/echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode())
        while True:
            piece = s.recv(65536)
            if not piece:
                break
            got += piece
    check(got.startswith(b"HTTP/1.1 407") and got.count(b"HTTP/1.1 407") == 2, f"POST then GET with 407: {got[:200]!r}")

finish()
