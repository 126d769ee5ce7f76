"""A site relays GET, HEAD and POST to its back ends with the forwarding
headers, keeps connections alive, answers pipelined requests in order,
streams a large upload, re-chunks or close-delimits chunked answers,
compresses with gzip, keeps a client on its server by the KyDomain cookie,
fails over, answers 404/301/401/501 itself, and serves HTTPS with session
reuse."""
import gzip
import hashlib
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish  # noqa: E402
from rp_setup import raw_exchange, reverse_proxy_site, split_answers  # noqa: E402


def curl(*args, timeout=20):
    done = subprocess.run(["curl", "-s", "-k", "--max-time", str(timeout), *args], capture_output=True)
    return done.returncode, done.stdout


def head_and_body(port, path, extra=(), host=None):
    args = ["-D", "-", f"http://127.0.0.1:{port}{path}", *extra]
    if host:
        args += ["-H", f"Host: {host}"]
    code, out = curl(*args)
    head, _, body = out.partition(b"\r\n\r\n")
    return head.decode("latin-1"), body


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


with reverse_proxy_site() as site:
    port = site["http"]

    # GET: one X-Forwarded-For (the client's own value first), Host with the
    # back end's port, the client's method and path.
    head, body = head_and_body(port, "/echo?x=1", ["-H", "X-Forwarded-For: 10.1.1.1"])
    check(" 200 " in head.split("\r\n")[0], f"GET: {head}")
    # The back end's Server line is replaced, not repeated; one Connection
    # and one Proxy-Connection line, the back end's own being hop-by-hop.
    named = lambda name: [l for l in head.split("\r\n")[1:] if l.lower().startswith(name + ":")]
    check(named("server") == ["Server: Brantlow Ky Proxy Server 3.0.1R"], f"GET Server header: {head}")
    check(len(named("connection")) == 1 and len(named("proxy-connection")) == 1, f"GET Connection lines: {head}")
    echo = json.loads(body)
    check(echo["request_line"] == "GET /echo?x=1 HTTP/1.1", f"GET line: {echo}")
    xff = [h for h in echo["headers"] if h.lower().startswith("x-forwarded-for:")]
    check(xff == ["X-Forwarded-For: 10.1.1.1, 127.0.0.1"], f"X-Forwarded-For: {xff}")
    hosts = [h for h in echo["headers"] if h.lower().startswith("host:")]
    check(hosts == [f"Host: 127.0.0.1:{site['one']}"], f"Host towards the back end: {hosts}")
    check(not any(h.lower().startswith("front-end-https") for h in echo["headers"]), "Front-End-Https on HTTP")

    # HEAD: the header only.
    code, out = curl("-I", f"http://127.0.0.1:{port}/big?n=5000")
    check(b" 200 " in out and out.endswith(b"\r\n\r\n") and b"Content-Length: 5000" in out, f"HEAD: {out!r}")

    # POST: the body arrives whole.
    payload = os.urandom(100000)
    with open(os.path.join(site["data"], "payload.bin"), "wb") as f:
        f.write(payload)
    code, out = curl("--data-binary", "@" + os.path.join(site["data"], "payload.bin"), f"http://127.0.0.1:{port}/echo")
    echo = json.loads(out)
    check(echo["request_line"].startswith("POST /echo ") and echo["body_sha256"] == hashlib.sha256(payload).hexdigest(),
          f"POST: {echo}")
    code, out = curl("-X", "PUT", "--data-binary", "abc", f"http://127.0.0.1:{port}/echo")
    check(json.loads(out)["request_line"].startswith("PUT /echo "), f"PUT keeps its method: {out!r}")

    # Keep-alive: two requests, one connection; HTTP/1.0 closes.
    code, out = curl("-o", "/dev/null", "-o", "/dev/null", "-w", "%{num_connects}\n",
                     f"http://127.0.0.1:{port}/echo", f"http://127.0.0.1:{port}/echo")
    check(out.split() == [b"1", b"0"], f"keep-alive reuse: {out!r}")
    data, closed = raw_exchange(port, b"GET /echo HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")
    check(data.startswith(b"HTTP/1.0 200") and closed and b"Connection: close" in data, f"HTTP/1.0: {data[:200]!r}")

    # Two pipelined requests in one packet, answered in order.
    data, closed = raw_exchange(port, b"GET /echo?first HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                                      b"GET /echo?second HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
    answers = split_answers(data)
    lines = [json.loads(b)["request_line"] for _, b in answers]
    check(lines == ["GET /echo?first HTTP/1.1", "GET /echo?second HTTP/1.1"], f"pipelining: {lines}")

    # A 10 MB upload to a slow reader: same hash, memory stays flat.
    big = os.urandom(10 * 1024 * 1024)
    with open(os.path.join(site["data"], "big.bin"), "wb") as f:
        f.write(big)
    pid = site["engine"].proc.pid
    before = rss_kib(pid)
    code, out = curl("--data-binary", "@" + os.path.join(site["data"], "big.bin"),
                     f"http://127.0.0.1:{port}/slowupload", timeout=60)
    after = rss_kib(pid)
    echo = json.loads(out) if out.startswith(b"{") else {}
    check(echo.get("body_sha256") == hashlib.sha256(big).hexdigest(), f"10 MB upload: {code} {out[:200]!r}")
    check(after - before < 6 * 1024, f"10 MB upload grew the engine by {after - before} KiB")

    # Chunked answers: re-chunked to HTTP/1.1, close-delimited to HTTP/1.0.
    data, _ = raw_exchange(port, b"GET /chunked HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
    answers = split_answers(data)
    check(answers and "Transfer-Encoding: chunked" in answers[0][0] and
          answers[0][1] == b"".join(b"piece %d\n" % i for i in range(5)), f"chunked to 1.1: {data!r}")
    data, closed = raw_exchange(port, b"GET /chunked HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")
    head, _, body = data.partition(b"\r\n\r\n")
    check(b"chunked" not in head.lower() and closed and body == b"".join(b"piece %d\n" % i for i in range(5)),
          f"chunked to 1.0: {data!r}")

    # gzip: when accepted and the type and size allow it.
    head, body = head_and_body(port, "/html?n=20000", ["-H", "Accept-Encoding: gzip"])
    check("Content-Encoding: gzip" in head, f"gzip head: {head}")
    _, plain = head_and_body(port, "/html?n=20000")
    check("Content-Encoding" not in head_and_body(port, "/html?n=20000")[0], "gzip without Accept-Encoding")
    try:
        check(gzip.decompress(body) == plain, "gzip body differs after gunzip")
    except OSError as e:
        check(False, f"gzip body: {e}")
    head, _ = head_and_body(port, "/html?n=100", ["-H", "Accept-Encoding: gzip"])
    check("Content-Encoding" not in head, f"small body compressed: {head}")

    # Sticky cookie: the server named by KyDomain answers every time.
    head, body = head_and_body(port, "/echo", host="sticky.test")
    cookie = [l for l in head.split("\r\n") if l.startswith("Set-Cookie: KyDomain=")]
    check(len(cookie) == 1, f"KyDomain cookie: {head}")
    if cookie:
        value = cookie[0].split("=", 1)[1].split(";")[0]
        first = json.loads(body)["backend"]
        names = set()
        for _ in range(8):
            _, b = head_and_body(port, "/echo", ["-H", f"Cookie: KyDomain={value}; other=1"], host="sticky.test")
            e = json.loads(b)
            names.add(e["backend"])
            cookies = [h for h in e["headers"] if h.lower().startswith("cookie:")]
            check(cookies == ["Cookie: other=1"], f"KyDomain forwarded: {cookies}")
        check(names == {first}, f"sticky: answered by {names}, cookie from {first}")

    # Failover: the dead server is skipped; none left: the 404 page.
    for _ in range(4):
        _, body = head_and_body(port, "/echo", host="failover.test")
        check(body.startswith(b"{") and json.loads(body)["backend"] == "two", f"failover: {body[:200]!r}")
    head, body = head_and_body(port, "/x?q=1", host="down.test")
    check(" 404 " in head.split("\r\n")[0] and b"Target Server Not Found" in body and
          f"http://down.test:{port}/x?q=1".encode() in body, f"no server left: {head} {body[:300]!r}")

    # Redirect server: 301 towards it; authentication asked: 401; 501.
    head, _ = head_and_body(port, "/page", host="redir.test")
    check(" 301 " in head.split("\r\n")[0] and f"Location: http://127.0.0.1:{site['one']}/" in head,
          f"redirect: {head}")
    head, _ = head_and_body(port, "/", host="auth.test")
    check(" 401 " in head.split("\r\n")[0] and "WWW-Authenticate: Basic" in head, f"auth: {head}")
    head, body = head_and_body(port, "/", ["-X", "FROB"])
    check(" 501 " in head.split("\r\n")[0] and len(body) == 1025, f"501: {head}")

    # HTTPS: relayed, with Front-End-Https; sessions are resumed.
    code, out = curl(f"https://127.0.0.1:{site['https']}/echo")
    echo = json.loads(out) if out.startswith(b"{") else {}
    check("Front-End-Https: on" in echo.get("headers", []), f"HTTPS: {code} {out[:300]!r}")
    done = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{site['https']}", "-reconnect",
                           "-tls1_2"], input=b"", capture_output=True, timeout=30)
    check(done.stdout.count(b"Reused, TLSv1.2") >= 4, f"TLS session reuse: {done.stdout[-600:]!r}")

    # Back ends that fail: a reset mid-body, garbage, no answer at all.
    code, out = curl(f"http://127.0.0.1:{port}/reset")
    check(code != 0 and len(out) < 100000, f"reset mid-body: curl {code}, {len(out)} bytes")
    head, body = head_and_body(port, "/garbage")
    check(" 404 " in head.split("\r\n")[0], f"garbage answer: {head}")
    started = time.monotonic()
    head, body = head_and_body(port, "/never")
    took = time.monotonic() - started
    check(" 404 " in head.split("\r\n")[0] and took < 8, f"no answer: {head} after {took:.1f}s")
    head, body = head_and_body(port, "/echo")
    check(" 200 " in head.split("\r\n")[0], f"still serving after the failures: {head}")

    check(site["engine"].stop() == 0, "engine exit code")

finish()
