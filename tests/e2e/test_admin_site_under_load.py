"""A site keeps serving while administration commands come in.

Lists of rules, servers, users and filter entries just under the
administration server's 4 MiB body limit are answered within 5 s of the
engine's time while curl keeps getting answers from the site; the refused ones leave every settings
file byte for byte as it was, and a list past the limit is refused whole
(413) before any field is read. Then wrk runs against the site for 30 s
while SETs that need no restart and keep wrk admitted come in 20 times a
second: every SET is accepted and no request fails."""
import http.client
import os
import re
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
from admin_table import admin_ports, settings_files  # noqa: E402
from kyharness import Admin, answer_fields, check, cpu_seconds, declared, finish, need_tools, request_xml  # noqa: E402
from kyharness import curl as post  # noqa: E402
from rp_setup import curl, reverse_proxy_site  # noqa: E402

need_tools("curl", "xmllint", "wrk")

SITE = "rp"
BODY_LIMIT = 4 * 1024 * 1024
# Room for the rest of the request document around the list.
NEAR_LIMIT = BODY_LIMIT - 4096
WRK_SECONDS = 30
SETS_PER_SECOND = 20


def near_limit(item, last, separator=","):
    """item(i) joined by `separator` up to just under the body limit, then
    `last`."""
    parts, size = [], len(last)
    for i in range(BODY_LIMIT):
        part = item(i) + separator
        if size + len(part) > NEAR_LIMIT:
            break
        parts.append(part)
        size += len(part)
    return "".join(parts) + last


class Requests:
    """curl GETs to the site one after another on a thread of their own:
    (start, end, status) of each."""

    def __init__(self, port):
        self.url = f"http://127.0.0.1:{port}/echo"
        self.done = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        while not self.stop.is_set():
            start = time.monotonic()
            _, out = curl("-o", "/dev/null", "-w", "%{http_code}", self.url, timeout=10)
            self.done.append((start, time.monotonic(), out.decode()))

    def close(self):
        self.stop.set()
        self.thread.join()

    def served_within(self, start, end):
        return sum(1 for began, ended, status in self.done if began >= start and ended <= end and status == "200")


def big_lists(site, admin):
    """Each list near the limit: the answer wanted within 5 s of the engine's
    time (the wall clock of a loaded test machine only bounds a hang), the site
    serving meanwhile; a refused list leaves the settings files unchanged,
    the accepted one (rule names of no rule) leaves the rule list as it was."""
    one, two = site["one"], site["two"]
    address = lambda i: f"10.{i // 65536 % 256}.{i // 256 % 256}.{i % 256}"  # noqa: E731
    cases = [
        # Names of no rule around the site's own: nothing is dropped or moved.
        ("SET_URL_LIST", {"URLList": near_limit(lambda i: f"*://rule{i}.test/path", "*://Default")}, "true"),
        ("SET_SERVERS_DATA",
         {"serversData": near_limit(lambda i: f"127.0.0.1:{1024 + i % 60000}/p{i}*50*4097*128*0*0*No",
                                    f"127.0.0.1:{one}/*50*4097*128*0*0*No,127.0.0.1:70000/*50*4097*128*0*0*No")},
         "false"),
        ("SET_REDIRECT_SERVERS_DATA",
         {"redirectServersData": near_limit(lambda i: f"127.0.0.1:{1024 + i % 60000}/p{i}*50*4097*No*Yes*No",
                                            f"127.0.0.1:{two}/*50*4097*No*Yes*No,127.0.0.1:0/*50*4097*No*Yes*No")},
         "false"),
        ("IMPORT_USER_DATA",
         {"URL": "*://Default", "userDataList": near_limit(lambda i: f"user{i} password{i}", "bad/name x\r\n",
                                                           separator="\r\n")}, "false"),
        # Address lists keep their valid items: a refused one holds none.
        ("SET_RPROXY_IP_FIREWALL_MODE_DATA",
         {"filterMode": "1", "filterData": near_limit(lambda i: address(i) + ".0", "10.0.0.300")}, "false"),
        ("SET_RPROXY_DOMAIN_FIREWALL_MODE_DATA",
         {"filterMode": "1", "filterData": near_limit(lambda i: f"host{i}.test", "a\rb")}, "false"),
    ]
    pid = site["engine"].proc.pid
    _, rules = admin.ask("GET_URL_LIST", declared("GET_URL_LIST", serverName=SITE))
    requests = Requests(site["http"])
    try:
        for word, fields, wanted in cases:
            before = settings_files(site["data"])
            shown = {k: v[:40] for k, v in fields.items()}
            body = request_xml(word, declared(word, serverName=SITE, **fields)).encode()
            check(BODY_LIMIT - 8192 < len(body) <= BODY_LIMIT, f"{word}: a body of {len(body)} bytes")
            started, cpu = time.monotonic(), cpu_seconds(pid)
            status, text, _ = post(admin.url, body)
            took, spent = time.monotonic() - started, cpu_seconds(pid) - cpu
            kind, answer = answer_fields(text) if status == 200 else ("", {"status": status})
            check(kind == word and answer.get("result") == wanted, f"{word} {shown}: {kind} {answer}")
            print(f"{word}: {len(body)} bytes answered in {took:.2f} s, {spent:.2f} s of the engine's time")
            check(spent < 5 and took < 30, f"{word} near 4 MiB took {took:.2f} s, {spent:.2f} s of the engine's time")
            check(requests.served_within(started, started + took) >= 1 or took < 0.5,
                  f"{word}: the site answered nothing in the {took:.2f} s the command took")
            if wanted == "false":
                check(settings_files(site["data"]) == before, f"{word} {shown} changed a settings file")

        _, after = admin.ask("GET_URL_LIST", declared("GET_URL_LIST", serverName=SITE))
        check(after == rules and rules.get("URLList"), f"rule list {rules} became {after}")

        # Past the limit the body is refused before any field is read.
        before = settings_files(site["data"])
        huge = near_limit(address, "") + "," + ",".join(address(i) for i in range(1000))
        kind, answer = admin.ask("SET_RPROXY_IP_FIREWALL_MODE_DATA",
                                 declared("SET_RPROXY_IP_FIREWALL_MODE_DATA", serverName=SITE, filterMode="1",
                                          filterData=huge))
        check(answer == {"status": "413"}, f"{len(huge)} bytes of list: {kind} {answer}")
        check(settings_files(site["data"]) == before, "a list past 4 MiB changed a settings file")
    finally:
        requests.close()
    failed = [entry for entry in requests.done if entry[2] != "200"]
    check(requests.done and not failed, f"the site while the lists came in: {len(requests.done)} requests, "
                                        f"failed {failed[:5]}")


def steady_sets(site, port):
    """The SETs posted in turn: each needs no restart and admits wrk's
    clients (127.0.0.1, no connection limit below wrk's)."""
    one, two, dead = site["one"], site["two"], site["dead"]
    pool = lambda capacity: (f"127.0.0.1:{one}/*{capacity}*4097*128*0*0*No,"  # noqa: E731
                             f"127.0.0.1:{two}/*50*4097*128*0*0*No,127.0.0.1:{dead}/*50*4097*128*0*0*No")
    options = dict(ip="127.0.0.1", listeningPort=str(site["http"]), secureServerPort=str(site["https"]),
                   connectionLimit="900", keepAliveEnabled="true", keepAliveTimeout="30", requestTimeout="10")
    sets = [
        ("SET_SERVERS_DATA", {"serversData": pool(60)}),
        ("SET_BANDWIDTH_LIMIT", {"URL": "*://Default", "bandwidthLimit": "0", "connectionsPerIP": "0",
                                 "ulbwLimit": "0", "dlbwLimit": "0"}),
        ("SET_RPROXY_IP_FIREWALL_MODE_DATA", {"filterMode": "1", "filterData": "127.0.0.2"}),
        ("SET_SERVERS_DATA", {"serversData": pool(50)}),
        ("SET_RPROXY_COMPRESSION_TYPES", {"compressionExtensions": "text/html", "compressionLevels": "6",
                                          "compressionMaxSize": "200", "compressionMinSize": "1"}),
        ("SET_REG_EX_RULES", {"urlRewriteEnabled": "true", "regExRules": "^/old/(.*) /echo/$1"}),
        ("SET_ANTI_HOTLINK_SETTINGS", {"antiHotlinkEnabled": "true", "antiHotlinkExtensions": "gif"}),
        ("SET_URL_DATA", {"URL": "*://Default", "serversAssignmentData": f"http://127.0.0.1:{one}/"}),
        ("SET_RPROXY_SERVER_OPTIONS", options),
    ]
    return [request_xml(word, declared(word, serverName=SITE, **fields)).encode() for word, fields in sets]


def post_sets(port, bodies, until, outcome):
    """Posts the bodies in turn, SETS_PER_SECOND a second, until `until`;
    counts the accepted ones and keeps the others' answers."""
    interval, next_at, i = 1 / SETS_PER_SECOND, time.monotonic(), 0
    while next_at < until:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        try:
            connection.request("POST", "/", body=bodies[i % len(bodies)],
                               headers={"Content-Type": "application/xml"})
            answer = connection.getresponse()
            text = answer.read().decode("latin-1")
            if answer.status == 200 and re.search(r"<result>true</result>", text):
                outcome["accepted"] += 1
            else:
                outcome["refused"].append((answer.status, text[:300]))
        except OSError as error:
            outcome["refused"].append(("error", str(error)))
        finally:
            connection.close()
        i += 1
        next_at += interval
        time.sleep(max(0.0, next_at - time.monotonic()))


def wrk_under_sets(site, admin_port):
    bodies = steady_sets(site, admin_port)
    outcome = {"accepted": 0, "refused": []}
    until = time.monotonic() + WRK_SECONDS + 1
    poster = threading.Thread(target=post_sets, args=(admin_port, bodies, until, outcome))
    poster.start()
    done = subprocess.run(["wrk", "-t", "2", "-c", "16", "-d", f"{WRK_SECONDS}s", "--timeout", "5s",
                           f"http://127.0.0.1:{site['http']}/echo"], capture_output=True, text=True,
                          timeout=WRK_SECONDS + 60)
    poster.join()
    report = done.stdout
    requests = re.search(r"(\d+) requests in", report)
    check(done.returncode == 0 and requests and int(requests.group(1)) > 0, f"wrk: {report} {done.stderr}")
    check("Socket errors" not in report and "Non-2xx" not in report, f"failed requests under SETs: {report}")
    # A loaded machine may post fewer than the full rate; every one counts.
    check(not outcome["refused"], f"SETs not accepted: {outcome['refused'][:3]}")
    check(outcome["accepted"] >= WRK_SECONDS * SETS_PER_SECOND // 2,
          f"{outcome['accepted']} SETs in {WRK_SECONDS} s")
    print(f"wrk under SETs: {requests.group(1) if requests else '?'} requests, {outcome['accepted']} SETs")


with reverse_proxy_site(name=SITE) as site:
    admin_port, _ = admin_ports(site["data"])
    admin = Admin(admin_port)
    big_lists(site, admin)
    wrk_under_sets(site, admin_port)

finish()
