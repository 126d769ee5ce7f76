"""Settings changed while a content proxy is under load: wrk sends
absolute-URI requests through the proxy for 30 s while commands that need
no restart, and keep wrk's client admitted, are posted 20 times a second
(client, target and keyword lists, compression, log settings and fields,
options, users, error pages). No request fails, and every command answers
"true"."""
import http.client
import os
import re
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(__file__))
from admin_table import admin_ports  # noqa: E402
from kyharness import ADMIN_PASSWORD, check, declared, finish, need_tools, request_xml, skip  # noqa: E402
from cp_setup import content_proxy  # noqa: E402

need_tools("wrk", "curl")

SECONDS = 30
RATE = 20  # commands a second


def edits(site, n):
    """The n-th command: (word, fields)."""
    data = site["data"]
    options = dict(ip="127.0.0.1", listeningPort=str(site["proxy"]), connectionLimit="1000",
                   cacheExceptionsExtensions="php", keepAliveEnabled="true", keepAliveTimeout="30",
                   clientsPerThread="32", maxThreadsPooled="512", requestTimeout=str(5 + n % 5), bandwidthLimit="0",
                   ulbwLimit="0", dlbwLimit="0", connectionsPerIP="0")
    table = [
        ("SET_CPROXY_IP_FIREWALL_MODE_DATA", dict(filterMode="0", filterData=f"127.0.0.1,10.0.{n % 256}.x")),
        ("SET_CPROXY_DOMAIN_FILTER_MODE_DATA", dict(filterMode="1", filterData=f"blocked{n}.example")),
        ("SET_CPROXY_COUNTRY_FILTER_MODE_DATA", dict(filterMode="1", filterData="Canada,Chile")),
        ("SET_CPROXY_CONTENT_FILTER_SETTINGS", dict(urlFilterEnabled="true", urlFilterData=f"nowhere{n}")),
        ("SET_CPROXY_COMPRESSION_TYPES", dict(compressionExtensions="text/html", compressionLevels=str(1 + n % 9),
                                              compressionMinSize="1", compressionMaxSize="200")),
        ("SET_CPROXY_LOG_SETTINGS", dict(fileLogsEnabled="true", screenLogsEnabled=str(n % 2 == 0).lower(),
                                         logFormat=str(1 + n % 2), logRotationDay="0", logRotationHour="0",
                                         logFile=os.path.join(data, f"load{n % 2}.log"))),
        ("SET_CPROXY_LOG_FIELDS", dict(logFieldsString=",".join(str(i % 2 == n % 2).lower() for i in range(22)))),
        ("SET_CPROXY_SERVER_OPTIONS", options),
        ("ADD_CPROXY_AUTH_USER", dict(authUsername=f"user{n}", authUserPassword=f"pw{n}")),
        ("REMOVE_CPROXY_AUTH_USER", dict(authUsername=f"user{n - 1}")),
        ("SET_CPROXY_ERROR_PAGES", dict(Error404Page=os.path.join(data, f"404-{n % 3}.html"),
                                        adminEmail=f"web{n}@proxy.test")),
    ]
    word, fields = table[n % len(table)]
    return word, declared(word, serverName="cp", **fields)


class Editor(threading.Thread):
    """Posts the commands at RATE a second until stopped; a late one goes
    out at once, none is skipped. Answers are read afterwards (the reader
    is a process of its own each time)."""

    def __init__(self, site):
        super().__init__(daemon=True)
        self.site = site
        self.port = admin_ports(site["data"])[0]
        self.stop = threading.Event()
        self.answers = []

    def post(self, word, fields):
        body = request_xml(word, fields, ADMIN_PASSWORD).encode()
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            connection.request("POST", "/", body, {"Content-Type": "application/xml"})
            reply = connection.getresponse()
            return reply.status, reply.read()
        finally:
            connection.close()

    def run(self):
        start = time.monotonic()
        n = 0
        while not self.stop.is_set():
            word, fields = edits(self.site, n)
            self.answers.append((word, *self.post(word, fields)))
            n += 1
            self.stop.wait(max(0.0, start + n / RATE - time.monotonic()))


with content_proxy() as site:
    if site["nginx"] is None:
        skip("nginx is not installed")
    with open(os.path.join(site["www"], "1k.bin"), "wb") as f:
        f.write(b"x" * 1024)
    target = f"http://127.0.0.1:{site['nginx']}/1k.bin"
    script = os.path.join(site["data"], "absolute.lua")
    with open(script, "w") as f:
        f.write(f'wrk.path = "{target}"\nwrk.headers["Host"] = "127.0.0.1:{site["nginx"]}"\n')
    for n in range(3):
        with open(os.path.join(site["data"], f"404-{n}.html"), "w") as f:
            f.write(f"<p>page {n}</p>")
    editor = Editor(site)
    # The first login of the run costs a password check; the later ones
    # find it done.
    editor.post("GET_CPROXY_OPTIONS", declared("GET_CPROXY_OPTIONS", serverName="cp"))
    editor.start()
    # A slow answer on a loaded test machine is no failure: wrk waits 10 s.
    done = subprocess.run(["wrk", "-t1", "-c8", f"-d{SECONDS}s", "--timeout", "10s", "-s", script,
                           f"http://127.0.0.1:{site['proxy']}"], capture_output=True, text=True, timeout=SECONDS + 60)
    editor.stop.set()
    editor.join()
    report = done.stdout
    requests = re.search(r"(\d+) requests in", report)
    check(done.returncode == 0 and requests and int(requests.group(1)) > 0, f"wrk: {done.returncode} {report}")
    check("Non-2xx" not in report and "Socket errors" not in report, f"failed requests under the edits: {report}")

    def answered_true(word, status, text):
        if status != 200:
            return False
        answer = ElementTree.fromstring(text)
        return answer.findtext("responseType") == word and answer.findtext("data/result") == "true"
    refused = [(word, status, text[:300]) for word, status, text in editor.answers
               if not answered_true(word, status, text)]
    check(not refused, f"commands not answered true: {refused[:5]}")
    # Each command is answered after its save: the sanitized build on a
    # loaded machine may answer fewer than RATE a second, never few.
    check(len(editor.answers) >= SECONDS * RATE / 4, f"{len(editor.answers)} commands in {SECONDS} s")
    print(f"{requests.group(1)} requests through the proxy, {len(editor.answers)} commands")

finish()
