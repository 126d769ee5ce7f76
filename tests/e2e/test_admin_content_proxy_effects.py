"""What the content-proxy commands change for the next client, one row a
command, checked with curl -x and raw sockets on one running instance:
request and keep-alive time-outs, keep-alive off, the per-address limit, a
bandwidth limit on a 5 MB download, the target lists and URL keywords
(403), the administrator's 403/404/407 pages, compression following its
table, the log files following the log settings and fields, screen-log
reads that return only new lines, and a stopped instance's empty reads.
(Saved keys and the answers across a restart are the command table's
business: test_admin_content_proxy_commands.py.)"""
import gzip
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from admin_table import admin_ports, all_of, run_rows  # noqa: E402
from kyharness import Admin, check, declared, finish, need_tools, raw_exchange, wait_for  # noqa: E402
from cp_setup import content_proxy, curl, parts  # noqa: E402
from pages_origin import start_pages_origin  # noqa: E402

need_tools("curl")

NAME = "cp"
PAGE = b"<html><body>" + b"<p>Compress me, I repeat myself.</p>\n" * 600 + b"</body></html>"  # 22 kB
BIG = os.urandom(5 * 1000 * 1000)
# date, time, c-ip, cs-method, cs-uri-stem, cs-uri-query, sc-status, sc-bytes
SOME_FIELDS = ["true" if i in (0, 1, 2, 9, 10, 11, 12, 14) else "false" for i in range(22)]
SOME_NAMES = "date time c-ip cs-method cs-uri-stem cs-uri-query sc-status sc-bytes".split()


class Bench:
    def __init__(self, site, pages_port, hung_port):
        self.scheme = "http"
        self.data = site["data"]
        self.port = site["proxy"]
        self.dead = site["dead"]
        self.echo = site["echo"]
        self.pages = f"http://127.0.0.1:{pages_port}"
        self.hung = f"http://127.0.0.1:{hung_port}/"
        self.admin = Admin(admin_ports(self.data)[0])

    def ask(self, word, fields=()):
        return self.admin.ask(word, declared(word, **{"serverName": NAME, **dict(fields)}))

    def get(self, url, *extra, timeout=30):
        """(status, head text, body, seconds) of one request through the proxy."""
        started = time.monotonic()
        code, out = curl(self.port, *extra, url, timeout=timeout)
        head, body = parts(out)
        status = int(head.split(" ")[1]) if head.startswith("HTTP/") else 0
        return status, head, body, time.monotonic() - started

    def log_text(self, since):
        kind, answer = self.ask("GET_CPROXY_LOG_TEXT", [("lastReadTime", since)])
        return answer.get("logLines", None), answer.get("lastReadTime", "")


# ---- effects: each gets the bench and answers (held, message) ----

def status_is(url_of, wanted, *extra):
    def effect(b):
        url = url_of(b)
        status, head, _, _ = b.get(url, *extra)
        return status == wanted, f"{url}: {status}, wanted {wanted}: {head[:200]!r}"
    return effect


def page(path):
    return lambda b: b.pages + path


def request_line(b, url):
    return f"GET {url} HTTP/1.1\r\nHost: {url.split('/')[2]}\r\n\r\n".encode()


def hung_origin_times_out(b):
    # The origin takes the connection and never answers: the 404 page after
    # the request time-out (1 s; the instance started with 5 s).
    status, head, _, seconds = b.get(b.hung)
    return status == 404 and seconds < 4.5, f"hung origin: {status} after {seconds:.1f} s"


def idle_client_closed(b):
    started = time.monotonic()
    out, closed = raw_exchange(b.port, request_line(b, b.pages + "/page"), timeout=15)
    seconds = time.monotonic() - started
    return (out.startswith(b"HTTP/1.1 200") and closed and seconds < 4.5,
            f"idle keep-alive client: closed {closed} after {seconds:.1f} s: {out[:100]!r}")


def closed_after_answer(b):
    started = time.monotonic()
    out, closed = raw_exchange(b.port, request_line(b, b.pages + "/page"), timeout=15)
    seconds = time.monotonic() - started
    head = out.split(b"\r\n\r\n")[0]
    return (out.startswith(b"HTTP/1.1 200") and b"onnection: close" in head and closed and seconds < 3,
            f"keep-alive off: closed {closed} after {seconds:.1f} s: {head!r}")


def one_request_per_address(b):
    # One request held open at the hung origin; the address's next request
    # is refused until that one ends (the client leaves).
    held = socket.create_connection(("127.0.0.1", b.port), timeout=10)
    try:
        held.sendall(request_line(b, b.hung))
        deadline = time.monotonic() + 5
        second, head = 0, ""
        while time.monotonic() < deadline and second != 403:  # until the held request is counted
            second, head, _, _ = b.get(b.pages + "/page")
    finally:
        held.close()
    deadline = time.monotonic() + 10
    third = 0
    while time.monotonic() < deadline and third != 200:
        third = b.get(b.pages + "/page")[0]
        time.sleep(0.1)
    return second == 403 and third == 200, f"per-address limit 1: second {second} {head[:80]!r}, after {third}"


def unlimited_download(b):
    status, _, body, seconds = b.get(b.pages + "/big")
    b.unlimited = seconds
    return status == 200 and body == BIG, f"5 MB unlimited: {status} {len(body)} bytes, {seconds:.1f} s"


def slowed_download(b):
    # 1000 kB/s for the instance: five budgets of a second, the first maybe
    # nearly spent.
    status, _, body, seconds = b.get(b.pages + "/big", timeout=60)
    return (status == 200 and body == BIG and 2.5 <= seconds <= 40 and b.unlimited < seconds / 2,
            f"5 MB at 1000 kB/s: {status} {len(body)} bytes in {seconds:.1f} s (unlimited {b.unlimited:.1f} s)")


def own_page(url_of, wanted, name, *extra):
    def effect(b):
        status, head, body, _ = b.get(url_of(b), *extra)
        with open(os.path.join(b.data, name), "rb") as f:
            text = f.read()
        return status == wanted and body == text, f"{name}: {status} {head[:200]!r} {body[:100]!r}"
    return effect


def compressed(path, wanted):
    def effect(b):
        status, head, body, _ = b.get(b.pages + path, "-H", "Accept-Encoding: gzip")
        encoded = "\r\nContent-Encoding: gzip" in head
        plain = gzip.decompress(body) if encoded else body
        return status == 200 and encoded == wanted and plain == PAGE, f"{path}: compressed {encoded}: {head!r}"
    return effect


def logged_requests(b, tag, count=70):
    """`count` requests for /tag in one curl (more than a batch of 64
    lines)."""
    curl(b.port, *[f"{b.pages}/{tag}" for _ in range(count)], timeout=60)


def file_lines(b, name, wanted):
    """The lines of the log file `name` once `wanted` (a test of the text)
    holds, or after the time a buffered line may take to reach the file
    (about a second; more on a loaded machine)."""
    wait_for(lambda: wanted(read(b, name) or ""), timeout=8)
    return (read(b, name) or "").split("\r\n")


def read(b, name):
    try:
        with open(os.path.join(b.data, name), "rb") as f:
            return f.read().decode("latin-1")
    except FileNotFoundError:
        return None


def no_file_but_screen(b):
    _, since = b.log_text("0")
    logged_requests(b, "screen-only")
    lines, _ = b.log_text(since)
    return (read(b, "w3c.log") is None and lines is not None and lines.count("/screen-only") >= 64,
            f"file logging off: w3c.log {read(b, 'w3c.log')!r:.200}, screen {lines!r:.200}")


def w3c_records_with_fields(b):
    logged_requests(b, "w3c")
    lines = file_lines(b, "w3c.log", lambda text: text.count(" /w3c ") >= 70)
    fields = [line for line in lines if line.startswith("#Fields: ")]
    records = [line.split() for line in lines if "/w3c" in line and not line.startswith("#")]
    shaped = all(len(r) == len(SOME_NAMES) and r[3] == "GET" and r[4] == "/w3c" and r[5] == "-"
                 and r[6] == "200" for r in records)
    return (fields and fields[-1].split()[1:] == SOME_NAMES and len(records) >= 70 and shaped,
            f"w3c.log: {fields} {len(records)} records, first {records[:1]}")


def trace_lines(b):
    logged_requests(b, "trace")
    mark = f"GET: {b.pages[7:]}/trace "
    lines = file_lines(b, "trace.log", lambda text: text.count(mark) >= 70)
    traced = [line for line in lines if mark in line]
    w3c = read(b, "w3c.log") or ""
    return len(traced) >= 70 and "/trace" not in w3c, f"trace.log: {len(traced)} lines: {lines[:3]!r}"


def log_text_only_new(b):
    _, first = b.log_text("0")
    b.get(b.pages + "/fresh-one")
    b.get(b.pages + "/fresh-two")
    lines, second = b.log_text(first)
    again, third = b.log_text(second)
    return (lines is not None and "/fresh-one" in lines and "/fresh-two" in lines and "/trace" not in lines
            and again == "" and int(third) >= int(second) >= int(first),
            f"log text since {first}: {lines!r:.300}; since {second}: {again!r:.300}")


def screen_log_off(b):
    b.get(b.pages + "/unseen")
    lines, stamp = b.log_text("0")
    return lines == "" and stamp.isdigit(), f"screen logging off: {lines!r:.300} {stamp}"


def stopped_reads_empty(b):
    # The stop's own line at most; nothing after it, and no statistics.
    lines, since = b.log_text(b.before_stop)
    status = b.get(b.pages + "/page", timeout=5)[0]
    later, _ = b.log_text(since)
    kind, stats = b.ask("GET_CPROXY_STATS", [("lastReadTime", "0")])
    return (status == 0 and lines is not None and "/page" not in lines and later == "" and stats.get("httpStats") == "",
            f"stopped: since the stop {lines!r}, then {later!r}, stats {stats}, request {status}")


def take_stamp(b):
    _, b.before_stop = b.log_text("0")
    return True, ""


def rows(b):
    options = dict(ip="127.0.0.1", listeningPort=str(b.port), connectionLimit="1000", cacheExceptionsExtensions="",
                   keepAliveEnabled="true", keepAliveTimeout="30", clientsPerThread="32", maxThreadsPooled="512",
                   requestTimeout="5", bandwidthLimit="0", ulbwLimit="0", dlbwLimit="0", connectionsPerIP="0")
    set_options = lambda **changes: list({**options, **changes}.items())  # noqa: E731
    for name, text in (("403.html", b"<p>our own refusal</p>"), ("404.txt", b"nothing there"),
                       ("407.html", b"<p>who goes there?</p>")):
        with open(os.path.join(b.data, name), "wb") as f:
            f.write(text)
    log = lambda file_logs, mode, name, screen="true": [  # noqa: E731
        ("fileLogsEnabled", file_logs), ("screenLogsEnabled", screen), ("logFormat", mode),
        ("logRotationDay", "0"), ("logRotationHour", "0"), ("logFile", os.path.join(b.data, name))]
    ok = {"result": "true"}
    return [
        # Time-outs and limits.
        ("SET_CPROXY_SERVER_OPTIONS", set_options(requestTimeout="1", keepAliveTimeout="1"), ok,
         all_of(hung_origin_times_out, idle_client_closed), None, None),
        ("SET_CPROXY_SERVER_OPTIONS", set_options(keepAliveEnabled="false"), ok, closed_after_answer, None, None),
        ("SET_CPROXY_SERVER_OPTIONS", set_options(connectionsPerIP="1", requestTimeout="3"), ok,
         one_request_per_address, None, None),
        ("SET_CPROXY_SERVER_OPTIONS", set_options(), ok, unlimited_download, None, None),
        ("SET_CPROXY_SERVER_OPTIONS", set_options(bandwidthLimit="1000"), ok, slowed_download, None, None),
        ("SET_CPROXY_SERVER_OPTIONS", set_options(), ok, status_is(page("/page"), 200), None, None),
        # Target lists and URL keywords.
        ("SET_CPROXY_CONTENT_FILTER_SETTINGS", [("urlFilterEnabled", "true"), ("urlFilterData", "blockedword")], ok,
         all_of(status_is(page("/blockedword/x"), 403), status_is(page("/page"), 200)), None, None),
        ("SET_CPROXY_DOMAIN_FILTER_MODE_DATA", [("filterMode", "1"), ("filterData", "localhost")], ok,
         all_of(status_is(lambda b: b.pages.replace("127.0.0.1", "localhost") + "/page", 403),
                status_is(page("/page"), 200)), None, None),
        ("SET_CPROXY_DOMAIN_FILTER_MODE_DATA", [("filterMode", "0"), ("filterData", "localhost")], ok,
         status_is(page("/page"), 403), None, None),
        ("SET_CPROXY_DOMAIN_FILTER_MODE_DATA", [("filterMode", "-1"), ("filterData", "")], ok,
         status_is(page("/page"), 200), None, None),
        ("SET_CPROXY_COUNTRY_FILTER_MODE_DATA", [("filterMode", "1"), ("filterData", "\"LAN Subnet\"")], ok,
         status_is(page("/page"), 403), None, None),
        ("SET_CPROXY_COUNTRY_FILTER_MODE_DATA", [("filterMode", "-1"), ("filterData", "")], ok,
         status_is(page("/page"), 200), None, None),
        # The administrator's pages.
        ("SET_CPROXY_ERROR_PAGES", [(f"Error{code}Page", os.path.join(b.data, name))
                                    for code, name in (("403", "403.html"), ("404", "404.txt"), ("407", "407.html"))],
         ok, all_of(own_page(page("/blockedword/x"), 403, "403.html"),
                    own_page(lambda b: f"http://127.0.0.1:{b.dead}/", 404, "404.txt")), None, None),
        ("SET_CPROXY_AUTH_DATA", [("authMode", "1")], ok, own_page(page("/page"), 407, "407.html"), None, None),
        ("SET_CPROXY_AUTH_DATA", [("authMode", "0")], ok, status_is(page("/page"), 200), None, None),
        # Compression follows the table: types, levels and the size window.
        ("SET_CPROXY_COMPRESSION_TYPES", [("compressionExtensions", "application/octet-stream"),
                                          ("compressionLevels", "6"), ("compressionMinSize", "1"),
                                          ("compressionMaxSize", "200")], ok,
         all_of(compressed("/binary", True), compressed("/page", False)), None, None),
        ("SET_CPROXY_COMPRESSION_TYPES", [("compressionExtensions", "application/octet-stream,text/html"),
                                          ("compressionLevels", "6,6"), ("compressionMinSize", "30"),
                                          ("compressionMaxSize", "200")], ok,
         all_of(compressed("/binary", False), compressed("/page", False)), None, None),
        ("SET_CPROXY_COMPRESSION_TYPES", [("compressionExtensions", "text/html"), ("compressionLevels", "6"),
                                          ("compressionMinSize", "1"), ("compressionMaxSize", "20")], ok,
         compressed("/page", False), None, None),
        ("SET_CPROXY_COMPRESSION_TYPES", [("compressionExtensions", "text/html"), ("compressionLevels", "6"),
                                          ("compressionMinSize", "1"), ("compressionMaxSize", "200")], ok,
         all_of(compressed("/page", True), compressed("/binary", False)), None, None),
        # Logs: the file follows the settings, the screen log is read in portions.
        ("SET_CPROXY_LOG_SETTINGS", log("false", "2", "w3c.log"), ok, no_file_but_screen, None, None),
        ("SET_CPROXY_LOG_FIELDS", [("logFieldsString", ",".join(SOME_FIELDS))], ok, None, None, None),
        ("SET_CPROXY_LOG_SETTINGS", log("true", "2", "w3c.log"), ok, w3c_records_with_fields, None, None),
        ("SET_CPROXY_LOG_SETTINGS", log("true", "1", "trace.log"), ok, all_of(trace_lines, log_text_only_new),
         None, None),
        ("SET_CPROXY_LOG_SETTINGS", log("true", "1", "trace.log", screen="false"), ok, screen_log_off, None, None),
        ("SET_CPROXY_LOG_SETTINGS", log("true", "1", "trace.log"), ok, take_stamp, None, None),
        ("STOP_CPROXY_SERVER", [], ok, stopped_reads_empty, None, None),
    ]


def main():
    pages = {"/page": ("text/html", PAGE), "/binary": ("application/octet-stream", PAGE),
             "/big": ("application/octet-stream", BIG),
             **{f"/{tag}": ("text/plain", b"logged") for tag in ("screen-only", "w3c", "trace")}}
    origin, pages_port = start_pages_origin(pages)
    # An origin that takes connections and never answers.
    hung = socket.socket()
    hung.bind(("127.0.0.1", 0))
    hung.listen(16)
    try:
        with content_proxy() as site:
            b = Bench(site, pages_port, hung.getsockname()[1])
            run_rows(b, rows(b), lambda b, word, fields: b.ask(word, fields))
    finally:
        hung.close()
        origin.shutdown()


main()
finish()
