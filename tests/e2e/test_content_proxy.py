"""A content proxy relays GET, HEAD and POST from curl and raw clients to
origins on loopback (the echo origin and nginx) with the Via line and
without the proxy's own lines, streams a large upload, reuses the origin
connection across a client's requests, answers pipelined requests in order,
re-chunks or close-delimits chunked answers, and answers 403 (the engine's
own ports), 404 (an unreachable origin), 407 (proxy authentication) and
501 (unknown methods) itself."""
import hashlib
import json
import os
import re
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish  # noqa: E402
from cp_setup import content_proxy  # noqa: E402
from rp_setup import raw_exchange, split_answers  # noqa: E402


def curl(proxy, *args, timeout=20):
    done = subprocess.run(["curl", "-s", "-i", "--max-time", str(timeout), "-x", f"http://127.0.0.1:{proxy}", *args],
                          capture_output=True)
    return done.returncode, done.stdout


def parts(out):
    head, _, body = out.partition(b"\r\n\r\n")
    return head.decode("latin-1"), body


def header_names(lines):
    return [line.split(":", 1)[0].lower() for line in lines]


with content_proxy() as site:
    proxy, echo = site["proxy"], site["echo"]
    origin = f"http://127.0.0.1:{echo}"

    # GET: the origin sees the client's method and path in origin form,
    # the target's Host and none of the proxy's own lines; the client sees
    # the Via line.
    code, out = curl(proxy, "-H", "Proxy-Connection: keep-alive", "-H", "Proxy-Authorization: Basic eDp5",
                     f"{origin}/echo?x=1")
    head, body = parts(out)
    check(code == 0 and head.startswith("HTTP/1.1 200 "), f"GET: {code} {head!r}")
    check("\r\nVia: Brantlow Ky Proxy Server 3.0.1R" in head, f"GET Via line: {head!r}")
    echo_answer = json.loads(body)
    check(echo_answer["request_line"] == "GET /echo?x=1 HTTP/1.1", f"GET line at the origin: {echo_answer}")
    names = header_names(echo_answer["headers"])
    check(f"Host: 127.0.0.1:{echo}" in echo_answer["headers"], f"Host at the origin: {echo_answer['headers']}")
    check("proxy-connection" not in names and "proxy-authorization" not in names,
          f"proxy lines reached the origin: {echo_answer['headers']}")

    # User information in the absolute URI is not passed on.
    data, closed = raw_exchange(proxy, f"GET http://user:secret@127.0.0.1:{echo}/echo HTTP/1.1\r\nHost: x\r\n"
                                f"Connection: close\r\n\r\n".encode())
    check(data.startswith(b"HTTP/1.1 200 ") and b"secret" not in data and b"Authorization" not in data and
          f"Host: 127.0.0.1:{echo}".encode() in data, f"user information: {data[:400]!r}")

    # HEAD: the header only, with the origin's length.
    code, out = curl(proxy, "-I", f"{origin}/big?n=5000")
    check(b" 200 " in out and out.endswith(b"\r\n\r\n") and b"Content-Length: 5000" in out, f"HEAD: {out!r}")

    # POST with a small body, and PUT (same family) with 20 MB streamed.
    code, out = curl(proxy, "--data-binary", "hello=world", f"{origin}/echo")
    answer = json.loads(parts(out)[1])
    check(answer["request_line"] == "POST /echo HTTP/1.1" and answer["body_length"] == 11 and
          answer["body_sha256"] == hashlib.sha256(b"hello=world").hexdigest(), f"POST: {answer}")
    big = os.urandom(20 * 1024 * 1024)
    upload = os.path.join(site["web"], "upload.bin")
    with open(upload, "wb") as f:
        f.write(big)
    code, out = curl(proxy, "-X", "PUT", "-H", "Content-Type: application/octet-stream", "--data-binary",
                     "@" + upload, f"{origin}/echo", timeout=60)
    answer = json.loads(parts(out)[1] or b"{}")
    check(answer.get("request_line") == "PUT /echo HTTP/1.1" and answer.get("body_length") == len(big) and
          answer.get("body_sha256") == hashlib.sha256(big).hexdigest(), f"20 MB upload: {str(answer)[:200]}")

    # Keep-alive: two requests of one client reach the origin on one
    # connection (the echo origin reports its peer's port).
    code, out = curl(proxy, f"{origin}/echo?n=1", f"{origin}/echo?n=2")
    ports = [int(p) for p in re.findall(rb'"peer_port": (\d+)', out)]
    check(len(ports) == 2 and ports[0] == ports[1], f"origin connection reused: {ports}")

    # The same against nginx: its log shows one connection number for both.
    if site["nginx"]:
        with open(os.path.join(site["www"], "a.html"), "w") as f:
            f.write("<html>a</html>")
        with open(os.path.join(site["www"], "b.txt"), "w") as f:
            f.write("b" * 3000)
        n = f"http://127.0.0.1:{site['nginx']}"
        code, out = curl(proxy, f"{n}/a.html", f"{n}/b.txt")
        check(out.count(b"HTTP/1.1 200 OK") == 2 and b"<html>a</html>" in out and b"b" * 3000 in out,
              f"nginx through the proxy: {out[:400]!r}")
        time.sleep(0.3)
        with open(os.path.join(site["web"], "access.log")) as f:
            log = [line.split(" ", 1) for line in f.read().splitlines()]
        connections = {c for c, request in log if "/a.html" in request or "/b.txt" in request}
        check(len(log) >= 2 and len(connections) == 1, f"nginx connections: {log}")

    # Pipelined requests on one connection are answered in order.
    request = (f"GET {origin}/echo?p=1 HTTP/1.1\r\nHost: 127.0.0.1:{echo}\r\n\r\n"
               f"GET {origin}/big?n=100 HTTP/1.1\r\nHost: 127.0.0.1:{echo}\r\n\r\n"
               f"GET {origin}/echo?p=3 HTTP/1.1\r\nHost: 127.0.0.1:{echo}\r\nConnection: close\r\n\r\n").encode()
    data, closed = raw_exchange(proxy, request)
    answers = split_answers(data)
    check(len(answers) == 3 and b"p=1" in answers[0][1] and len(answers[1][1]) == 100 and b"p=3" in answers[2][1]
          and closed, f"pipelining: {data[:600]!r}")

    # A chunked answer: re-chunked for HTTP/1.1, close-delimited for 1.0.
    data, closed = raw_exchange(proxy, f"GET {origin}/chunked HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
                                .encode())
    answers = split_answers(data)
    check(b"Transfer-Encoding: chunked" in data and answers and
          answers[0][1] == b"".join(b"piece %d\n" % i for i in range(5)), f"chunked to 1.1: {data!r}")
    data, closed = raw_exchange(proxy, f"GET {origin}/chunked HTTP/1.0\r\nProxy-Connection: keep-alive\r\n\r\n"
                                .encode())
    head, _, body = data.partition(b"\r\n\r\n")
    check(head.startswith(b"HTTP/1.0 200") and b"Transfer-Encoding" not in head and b"Content-Length" not in head
          and b"Connection: close" in head and body == b"".join(b"piece %d\n" % i for i in range(5)) and closed,
          f"chunked to 1.0: {data!r}")

    # An HTTP/1.0 client with keep-alive asked keeps its connection.
    with socket.create_connection(("127.0.0.1", proxy), timeout=10) as s:
        s.sendall(f"GET {origin}/big?n=10 HTTP/1.0\r\nProxy-Connection: keep-alive\r\n\r\n".encode())
        first = b""
        while b"0123456789" not in first:
            first += s.recv(4096)
        s.sendall(f"GET {origin}/big?n=12 HTTP/1.0\r\n\r\n".encode())
        second = b""
        while True:
            piece = s.recv(4096)
            if not piece:
                break
            second += piece
    check(b"Connection: keep-alive" in first and second.startswith(b"HTTP/1.0 200") and
          second.endswith(b"0123456789ab"), f"HTTP/1.0 keep-alive: {first!r} {second!r}")

    # Unknown method: 501 with the built-in page of at least 1025 bytes.
    data, closed = raw_exchange(proxy, f"FROB {origin}/echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
                                .encode())
    answers = split_answers(data)
    check(data.startswith(b"HTTP/1.1 501 Not Implemented") and answers and len(answers[0][1]) >= 1025,
          f"501: {data[:200]!r}")

    # An origin where nothing listens: 404 at once.
    started = time.monotonic()
    code, out = curl(proxy, f"http://127.0.0.1:{site['dead']}/x?q=1")
    elapsed = time.monotonic() - started
    check(out.startswith(b"HTTP/1.1 404 Server Not Found") and elapsed < 1.0, f"404 in {elapsed:.2f}s: {out[:200]!r}")
    check(f"http://127.0.0.1:{site['dead']}/x?q=1".encode() in out, f"404 page names the URL: {out[-600:]!r}")
    # An origin name that does not resolve: 404 too.
    code, out = curl(proxy, "http://no-such-host.invalid/")
    check(out.startswith(b"HTTP/1.1 404"), f"unresolvable origin: {out[:200]!r}")

    # The engine's own listening ports are no targets: the proxy itself and
    # the administration listener, by address and by name.
    for target in (f"http://127.0.0.1:{proxy}/", f"http://localhost:{proxy}/",
                   f"http://127.0.0.1:{site['admin'][0]}/"):
        code, out = curl(proxy, target)
        check(out.startswith(b"HTTP/1.1 403 Blocked") and b"Proxy-Connection: close" in out,
              f"own endpoint {target}: {out[:200]!r}")

    # A request in origin form goes to the host its Host header names.
    data, closed = raw_exchange(proxy, f"GET /echo?o=1 HTTP/1.1\r\nHost: 127.0.0.1:{echo}\r\nConnection: close"
                                f"\r\n\r\n".encode())
    check(data.startswith(b"HTTP/1.1 200") and b"GET /echo?o=1 HTTP/1.1" in data, f"origin form: {data[:300]!r}")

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

    # Credentials in the Host header of the request.
    data, closed = raw_exchange(proxy, f"GET {origin}/echo HTTP/1.1\r\nHost: alice:pa@ss:w0rd@127.0.0.1:{echo}\r\n"
                                f"Connection: close\r\n\r\n".encode())
    check(data.startswith(b"HTTP/1.1 200") and b"w0rd" not in data, f"Host credentials: {data[:300]!r}")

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
