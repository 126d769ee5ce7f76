"""The records a site writes of each request: the W3C log with all fields
(one record a request, the refusal of a client the address list does not
admit, byte counts that match the client's, read back by GoAccess when it
is installed) and a rule's trace lines in the engine's own format."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish, goaccess_totals, read_w3c_log  # noqa: E402
from rp_setup import curl, reverse_proxy_site  # noqa: E402

# The default rule writes every field of the W3C log and admits 127.0.0.1 only.
DEFAULT = ("HTTPLogMode=2\nFileLoggingEnabled=1\nHTTPLogFileELFF={data}/w3c.log\n"
           + "".join(f"LogField {i}=1\n" for i in range(22))
           + "IPListMode=0\nIPListCount=1\nIPListData0=127.0.0.1\n")
RULES = [("http://trace.test/",
          "TargetServers={one}\nHTTPLogMode=1\nFileLoggingEnabled=1\nHTTPLogFile={data}/trace.log\n")]

with reverse_proxy_site(RULES, default=DEFAULT, name="ops") as site:
    base, data, one_port = f"http://127.0.0.1:{site['http']}", site["data"], site["one"]
    w3c_log, trace_log = os.path.join(data, "w3c.log"), os.path.join(data, "trace.log")
    engine = site["engine"]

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

    # A method the site does not serve: its own 501, no server chosen.
    code, out = curl("-o", "/dev/null", "-w", "%{http_code}", "-X", "BREW", base + "/pot")
    check(out == b"501", f"unknown method: curl {code} {out!r}")

    # A client the address list does not admit gets no answer at all.
    code, out = curl("--interface", "127.0.0.2", base + "/echo", timeout=10)
    check(code in (52, 56) and out == b"", f"refused client: curl {code}, {out[:100]!r}")

    check(engine.stop() == 0, "engine exit code")

    # The W3C log: header, one record per request, read by GoAccess.
    fields_line, names, records = read_w3c_log(w3c_log)
    check(len(names) == 22, f"fields line: {fields_line!r}")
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
    local = [r for r in records if r["cs-method"] == "BREW"]
    check(len(local) == 1 and local[0]["sc-status"] == "501" and local[0]["s-ip"] == "-" and local[0]["s-port"] == "-",
          f"record of a local answer: {local}")
    general = goaccess_totals(fields_line, names, first, data)
    if general is not None:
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

finish()
