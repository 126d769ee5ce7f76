"""The access logs of a content proxy, written by the writer sites use.
Mode 2: a W3C record for each of 50 requests (answered, refused by a URL
keyword, asked for proxy credentials, CONNECT tunnels) with the fields'
content-proxy sources, one for a client the address list refuses, read
back by GoAccess when it is installed. Mode 1: trace lines, the refusal
line and the disconnect line as a table of patterns."""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish, goaccess_totals, need_tools, read_w3c_log  # noqa: E402
from cp_setup import content_proxy  # noqa: E402
from pages_origin import start_pages_origin  # noqa: E402

need_tools("curl")

SIZE = 3000
origin, origin_port = start_pages_origin({"/file": ("application/octet-stream", b"f" * SIZE)})
URL = f"http://127.0.0.1:{origin_port}/file"
FILTERS = "IPListMode=0\nIPListCount=1\nIPListData0=127.0.0.1\nURLFilterEnabled=1\nURLFilterKeywords=blocked\n"


def curl_sizes(proxy, *args, url=URL, interface=None):
    """curl through the proxy: (exit code, status, bytes of heads and body)."""
    extra = ["--interface", interface] if interface else []
    done = subprocess.run(["curl", "-s", "-o", "/dev/null", "--max-time", "20", *extra, "-x",
                           f"http://127.0.0.1:{proxy}", "-w", "%{http_code} %{size_download} %{size_header}",
                           *args, url], capture_output=True, text=True)
    fields = done.stdout.split()
    return done.returncode, fields[0] if fields else "", sum(int(p) for p in fields[1:])


W3C = ("HTTPLogMode=2\nFileLoggingEnabled=1\nHTTPLogFileELFF={data}/w3c.log\nConnectPorts={port}\n"
       + "".join(f"LogField {i}=1\n" for i in range(22)) + FILTERS)
with content_proxy(auth_users=[("alice", "pw")],
                   extra_settings=lambda p: W3C.format(data=p["data"], port=origin_port)) as site:
    proxy, data, engine = site["proxy"], site["data"], site["engine"]
    user = ("--proxy-user", "alice:pw")
    # (curl arguments, url, status wanted, how many)
    plan = [((*user, "-A", "Test Agent/1.0", "-H", "Cookie: a=1"), URL, "200", 40),
            (user, f"http://127.0.0.1:{origin_port}/blocked/x", "403", 5),
            ((), URL, "407", 3),
            ((*user, "-p"), URL, "200", 2)]
    sent = []
    for args, url, status, count in plan:
        for _ in range(count):
            code, got, size = curl_sizes(proxy, *args, url=url)
            check(got == status, f"{args} {url}: status {got}, wanted {status} (curl {code})")
            sent.append((status, size, "-p" in args))
    # A client the address list does not admit gets no answer at all.
    code, got, size = curl_sizes(proxy, interface="127.0.0.2")
    check(got in ("", "000"), f"refused client answered: {got}")
    check(engine.stop() == 0, "engine exit code")

    fields_line, names, records = read_w3c_log(os.path.join(data, "w3c.log"))
    check(len(names) == 22 and len(records) == 51, f"records: {len(records)}, fields {fields_line!r}")
    first = records[:50]
    check([r["sc-status"] for r in first] == [s for s, _, _ in sent], f"statuses: {[r['sc-status'] for r in first]}")
    # The bytes of plain answers are the client's; a tunnel's hold the
    # CONNECT answer and what came through.
    for record, (status, size, tunnel) in zip(first, sent):
        if tunnel:
            check(record["cs-method"] == "CONNECT" and int(record["sc-bytes"]) > SIZE
                  and record["s-ip"] == "127.0.0.1" and record["s-port"] == str(origin_port),
                  f"tunnel record: {record}")
        elif status != "407":  # curl's count of a 407 holds the retried head
            check(int(record["sc-bytes"]) == size, f"bytes {record['sc-bytes']} vs {size}: {record}")
    answered = first[0]
    check(answered["cs-username"] == "alice" and answered["s-computername"] == "cp"
          and answered["s-ip"] == "127.0.0.1" and answered["s-port"] == str(origin_port)
          and answered["cs-uri-stem"] == "/file" and answered["cs(Cookie)"] == "Cookie:+a=1"
          and answered["cs(User-Agent)"] == "Test+Agent/1.0" and answered["cs-method"] == "GET",
          f"answered record: {answered}")
    check(first[45]["cs-username"] == "Guest", f"407 record: {first[45]}")
    refused = records[50]
    check(refused["c-ip"] == "127.0.0.2" and refused["sc-status"] == "403" and refused["cs-method"] == "-",
          f"refusal record: {refused}")
    general = goaccess_totals(fields_line, names, first, data)
    if general is not None:
        check(general["total_requests"] == 50 and general["bandwidth"] == sum(int(r["sc-bytes"]) for r in first),
              f"GoAccess totals: {general}")

TRACE = "HTTPLogMode=1\nFileLoggingEnabled=1\nHTTPLogFile={data}/trace.log\n" + FILTERS
with content_proxy(extra_settings=lambda p: TRACE.format(data=p["data"])) as site:
    proxy, data, engine = site["proxy"], site["data"], site["engine"]
    check(curl_sizes(proxy)[1] == "200", "trace: GET")
    check(curl_sizes(proxy, url=f"http://127.0.0.1:{origin_port}/blocked")[1] == "403", "trace: URL keyword")
    curl_sizes(proxy, interface="127.0.0.2")
    trace_log = os.path.join(data, "trace.log")

    def lines():
        with open(trace_log, "rb") as f:
            return f.read().decode("latin-1").split("\r\n")
    stamp = r"\(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\)"
    patterns = [
        rf"< HTTP/1\.1 GET: 127\.0\.0\.1:{origin_port}/file \[127\.0\.0\.1 <- localhost - - {stamp}\]$",
        r"! HTTP - localhost - - disconnected$",
        r"! HTTP  \(-\) is refused due to IP/domain/country access rules \(contact contentProxy admin for access\)$",
    ]
    check(engine.stop() == 0, "engine exit code")
    trace = lines()
    for pattern in patterns:
        check(any(re.search(pattern, line) for line in trace), f"trace line {pattern}: {trace}")
    # A URL keyword refuses before the document handler: no trace line.
    check(not any("/blocked" in line for line in trace), f"trace of a URL keyword: {trace}")

origin.shutdown()
finish()
