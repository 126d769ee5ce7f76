"""What runs around every request of a site: the W3C record of each request
(read back by GoAccess), trace lines, client filters at connect, URL and
header rewriting, the hot-link 403, a catastrophic rewrite pattern, the
per-connection download limit, a rule's shared bandwidth across clients and
both listeners, the request time-out and the keep-alive idle close."""
import concurrent.futures
import json
import math
import os
import re
import shutil
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import Engine, TempFolder, check, finish, free_port, prepare_folder, stop_peer  # noqa: E402
from rp_setup import make_certificate, server_line, start_backend, wait_port  # noqa: E402

PIECE = 16384  # bytes the connection reads from the back end at a time


def curl(*args, timeout=60):
    done = subprocess.run(["curl", "-s", "-k", "--max-time", str(timeout), *args], capture_output=True)
    return done.returncode, done.stdout


def comma_quote(text):
    return '"' + text.replace('"', '""') + '"'


procs = []
with TempFolder() as data:
    try:
        one, one_port = start_backend("one")
        procs.append(one)
        http_port, https_port = free_port(), free_port()
        cert, key = make_certificate(data)
        prepare_folder(data, extra=b"[Web Listeners]\r\nCount=1\r\n0=ops\r\n[Content Web Listeners]\r\nCount=0\r\n")
        w3c_log = os.path.join(data, "w3c.log")
        trace_log = os.path.join(data, "trace.log")
        o = f"http://127.0.0.1:{one_port}/"
        all_fields = "".join(f"LogField {i}=1\n" for i in range(22))
        request_rules = comma_quote("^X-Test:(.*)$ X-Test:rw$1")
        response_rules = comma_quote("^X-Backend:(.*)$ X-Backend:seen$1")
        site = f"""[ServerData]
UserSetHTTPServerIP=127.0.0.1
WebServerPort={http_port}
SecureWebServerPort={https_port}
RunWebServerNextTime=1
RunSecureWebServerNextTime=1
Servers={server_line(one_port)}
[EncryptionSettings]
CertFile={cert}
PrivateKey={key}
[HTTPServerData-ops]
Domain Count=4
Domain0=http://trace.test/
Domain1=http://slow.test/
Domain2=*://shared.test/
Domain3=*://Default
Keep-Alive Enabled=1
Keep-Alive Timeout=2
Request Timeout=3
Enable URL Rewrite=1
Rewrite Rules=^/old/(.*)$ /echo/$1
Rewrite Rules Count=1
Rewrite Rules1=^/(a+)+$ /never-used
Header Rewrite Enabled=1
Request Rewrite Rules={request_rules}
Response Rewrite Rules={response_rules}
Anti Hot-Link Enabled=1
[HTTPServerData]
TargetServers={o}
HTTPLogMode=2
FileLoggingEnabled=1
HTTPLogFileELFF={w3c_log}
{all_fields}IPListMode=0
IPListCount=1
IPListData0=127.0.0.1
[HTTPServerData-http://trace.test/]
TargetServers={o}
HTTPLogMode=1
FileLoggingEnabled=1
HTTPLogFile={trace_log}
[HTTPServerData-http://slow.test/]
TargetServers={o}
DLBWLimit=100
[HTTPServerData-*://shared.test/]
TargetServers={o}
Bandwidth=400
"""
        with open(os.path.join(data, "Ky - ops - 1.ini"), "wb") as f:
            f.write(site.replace("\n", "\r\n").encode())
        engine = Engine("--data-dir", data)
        with engine:
            check(engine.wait_running(), "engine runs: " + engine.stderr())
            wait_port(http_port)
            wait_port(https_port)
            base = f"http://127.0.0.1:{http_port}"

            # 50 requests through the site for the W3C log.
            statuses, sizes = [], []
            for i in range(50):
                path = f"/big?n={100 + i}" if i % 5 else "/echo?q=a%20b"
                code, out = curl("-o", "/dev/null", "-w", "%{http_code} %{size_download} %{size_header}",
                                 "-A", "Test Agent/1.0", "-H", "Cookie: a=1; b=2", base + path)
                status, body, header = out.decode().split()
                statuses.append(status)
                sizes.append(int(body) + int(header))
            check(statuses == ["200"] * 50, f"50 answers: {statuses}")

            # Trace lines of a rule in the engine's own format.
            for path in ("/echo", "/big?n=10"):
                curl("-H", "Host: trace.test", base + path)

            # A client the address list does not admit gets no answer at all.
            code, out = curl("--interface", "127.0.0.2", base + "/echo", timeout=10)
            check(code in (52, 56) and out == b"", f"refused client: curl {code}, {out[:100]!r}")

            # URL rewrite: the back end sees the rewritten path; headers both ways.
            done = subprocess.run(["curl", "-s", "-D", "-", "-H", "X-Test: abc", base + "/old/abc?x=1"],
                                  capture_output=True)
            head, _, body = done.stdout.partition(b"\r\n\r\n")
            echo = json.loads(body)
            check(echo["request_line"] == "GET /echo/abc?x=1 HTTP/1.1", f"rewritten path: {echo['request_line']}")
            check("X-Test:rw abc" in echo["headers"], f"request header rule: {echo['headers']}")
            check(b"X-Backend:seen one" in head, f"response header rule: {head!r}")

            # A catastrophic pattern hits its match limit: no match, no stall,
            # and other connections are served meanwhile.
            started = time.monotonic()
            with concurrent.futures.ThreadPoolExecutor(4) as pool:
                evil = pool.submit(curl, "-o", "/dev/null", "-w", "%{http_code}", base + "/" + "a" * 40 + "b")
                other = [pool.submit(curl, "-o", "/dev/null", "-w", "%{http_code}", base + "/echo") for _ in range(3)]
                codes = [f.result()[1] for f in other]
                evil_code = evil.result()[1]
            took = time.monotonic() - started
            check(codes == [b"200"] * 3 and evil_code == b"200" and took < 5,
                  f"catastrophic pattern: {evil_code!r} {codes} in {took:.1f}s")

            # Hot link: another site's page links our picture.
            code, out = curl("-o", "/dev/null", "-w", "%{http_code}", "-H", "Host: shop.test",
                             "-H", "Referer: http://other.example/page.html", base + "/pics/a.jpg")
            check(out == b"403", f"hot link: {out!r}")
            code, out = curl("-o", "/dev/null", "-w", "%{http_code}", "-H", "Host: shop.test",
                             "-H", "Referer: http://shop.test/page.html", base + "/big?n=10&x=.jpg")
            check(out == b"200", f"own page: {out!r}")

            # Throttling, run side by side: a 100 kB/s download limit, and a
            # rule's 400 kB/s shared by four clients on both listeners.
            size = 1536 * 1024
            limit = 100 * 1024
            shared, shared_each = 400 * 1024, 600000
            with concurrent.futures.ThreadPoolExecutor(5) as pool:
                slow = pool.submit(curl, "-o", "/dev/null", "-w", "%{speed_download} %{size_download}",
                                   "-H", "Host: slow.test", f"{base}/big?n={size}")
                t0 = time.monotonic()
                urls = [f"{base}/big?n={shared_each}"] * 2 + [f"https://127.0.0.1:{https_port}/big?n={shared_each}"] * 2
                parts = [pool.submit(curl, "-o", "/dev/null", "-w", "%{size_download}", "-H", "Host: shared.test", u)
                         for u in urls]
                results = [p.result() for p in parts]
                got = [int(r[1] or b"0") for r in results]
                shared_took = time.monotonic() - t0
                speed, got_slow = slow.result()[1].decode().split()
            # Between two ticks the connection moves at least the limit (the
            # back end is faster) and at most the limit plus the piece that
            # crossed it; the intervals before the first and after the last
            # tick are partial. So n bytes need at least ceil(n / (limit +
            # piece)) - 1 ticks, a second apart, and at most n / limit + 1.
            # The low end allows two more seconds: on a loaded machine a tick
            # comes late, never early.
            def window(n, per_second, overshoot):
                return n / (n / per_second + 4), n / (math.ceil(n / (per_second + overshoot)) - 2)

            low, high = window(size, limit, PIECE)
            check(int(got_slow) == size and low <= float(speed) <= high,
                  f"download limit: {float(speed):.0f} B/s, window {low:.0f}..{high:.0f}")
            total = sum(got)
            # One burst a second, each client passing the budget by a piece at most.
            low, high = window(total, shared, 4 * PIECE)
            rate = total / shared_took
            check(got == [shared_each] * 4 and low <= rate <= high,
                  f"shared bandwidth: {rate:.0f} B/s, window {low:.0f}..{high:.0f}, {results}")

            # A back end that never answers: the 404 page after the request time-out.
            started = time.monotonic()
            code, out = curl("-o", "/dev/null", "-w", "%{http_code}", base + "/never")
            took = time.monotonic() - started
            check(out == b"404" and 2.5 <= took < 6, f"request time-out: {out!r} after {took:.1f}s")

            # An idle kept-alive connection is closed after its time-out.
            with socket.create_connection(("127.0.0.1", http_port), timeout=10) as s:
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

            check(engine.stop() == 0, "engine exit code")

        # The W3C log: header, one record per request, read by GoAccess.
        with open(w3c_log, "rb") as f:
            lines = f.read().decode("latin-1").split("\r\n")
        fields_line = next(line for line in lines if line.startswith("#Fields: "))
        names = fields_line[len("#Fields: "):].split()
        check(len(names) == 22, f"fields line: {fields_line!r}")
        records = [line.split(" ") for line in lines if line and not line.startswith("#")]
        records = [dict(zip(names, r)) for r in records]
        refused = [r for r in records if r["c-ip"] == "127.0.0.2"]
        check(len(refused) == 1 and refused[0]["sc-status"] == "403" and refused[0]["cs-username"] == "Guest"
              and refused[0]["s-sitename"] == "*://Default" and refused[0]["cs-method"] == "-",
              f"refusal record: {refused}")
        first = records[:50]
        check([r["sc-status"] for r in first] == ["200"] * 50 and [int(r["sc-bytes"]) for r in first] == sizes,
              f"byte counts: {[r['sc-bytes'] for r in first][:6]} vs {sizes[:6]}")
        check(first[0]["cs-uri-query"] == "q=a%20b" and first[0]["cs(User-Agent)"] == "Test+Agent/1.0"
              and first[0]["cs(Cookie)"] == "a=1;+b=2" and first[0]["s-ip"] == "127.0.0.1"
              and first[0]["s-port"] == str(one_port) and first[0]["s-computername"] == "ops",
              f"record fields: {first[0]}")
        if shutil.which("goaccess"):
            specs = {"date": "%d", "time": "%t", "c-ip": "%h", "cs-method": "%m", "cs-uri-stem": "%U",
                     "cs-uri-query": "%q", "sc-status": "%s", "sc-bytes": "%b", "time-taken": "%L",
                     "cs-version": "%H", "cs(User-Agent)": "%u", "cs(Referer)": "%R"}
            fmt = " ".join(specs.get(n, "%^") for n in names) + " "
            only50 = os.path.join(data, "fifty.log")
            with open(only50, "w", encoding="latin-1") as f:
                f.write("\r\n".join([fields_line] + [" ".join(r[n] for n in names) + " " for r in first]) + "\r\n")
            report = os.path.join(data, "report.json")
            subprocess.run(["goaccess", only50, "--no-global-config", f"--log-format={fmt}",
                            "--date-format=%Y-%m-%d", "--time-format=%H:%M:%S", "-o", report],
                           check=True, capture_output=True)
            with open(report) as f:
                general = json.load(f)["general"]
            check(general["total_requests"] == 50 and general["failed_requests"] == 0
                  and general["bandwidth"] == sum(sizes), f"GoAccess totals: {general}")

        # Trace lines and the listener's event lines.
        with open(trace_log, "rb") as f:
            trace = f.read().decode("latin-1").split("\r\n")
        stamp = r"\(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\)"
        patterns = [
            r"< HTTP/1\.1 GET: /echo \[127\.0\.0\.1 <- 127\.0\.0\.1 - - " + stamp + r"\]$",
            r"< HTTP/1\.1 GET: /big \[127\.0\.0\.1 <- 127\.0\.0\.1 - - " + stamp + r"\]$",
        ]
        for pattern in patterns:
            check(any(re.match(pattern, line) for line in trace), f"trace line {pattern}: {trace}")
    finally:
        for p in procs:
            stop_peer(p)

finish()
