"""The log settings of a site's rule and of a content proxy change while
clients keep sending requests: each command switches the format and the
file together (the engine's line format into one file, W3C into a new file
each time), and every line of either format's files is in that format,
whichever moment a request's line was written at. Each new W3C file begins
with the whole header block, no record before or among its four lines."""
import http.client
import os
import re
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import Admin, check, declared, finish, request_xml  # noqa: E402
from cp_setup import content_proxy  # noqa: E402
from rp_setup import reverse_proxy_site  # noqa: E402

# At least FLIPS commands and SECONDS of load, unless DEADLINE seconds
# pass first on a slow machine (which must still manage MIN_FLIPS). Each
# command to W3C starts a new file, and a record has only microseconds to
# land before or among the header lines: it takes many new files under
# steady load to show.
SECONDS = 3.0
FLIPS = 200
MIN_FLIPS = 12
DEADLINE = 20.0
CLIENTS = 6
LOG_FIELDS = dict(fileLogsEnabled="true", screenLogsEnabled="false", logRotationDay="0", logRotationHour="0")

# The engine's own lines: request traces and "! " event lines; W3C:
# directives and records of the default fields.
PELLION = re.compile(r"< HTTP/1\.1 GET: \S+ \[127\.0\.0\.1 <- \S+ - \S+ \(.+\)\]|! .+")
W3C = re.compile(r"#.+|\d\d:\d\d:\d\d 127\.0\.0\.1 GET \S+ \d{3} ")
HEADER = (re.compile(r"#Software: Brantlow Ky (Reverse|Content) Proxy"), re.compile(r"#Version: 1\.0"),
          re.compile(r"#Date: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d"),
          re.compile(r"#Fields: time c-ip cs-method cs-uri-stem sc-status "))


def clients(port, target):
    """CLIENTS threads sending GET `target` + a number over kept-alive
    connections to `port` until stopped: (stop event, threads, answers)."""
    stop = threading.Event()
    answers = []

    def run():
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        n = 0
        while not stop.is_set():
            n += 1
            try:
                connection.request("GET", f"{target}?n={n}")
                reply = connection.getresponse()
                reply.read()
                answers.append(reply.status)
            except (OSError, http.client.HTTPException) as e:
                answers.append(repr(e))
                connection.close()
                connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        connection.close()

    threads = [threading.Thread(target=run, daemon=True) for _ in range(CLIENTS)]
    for t in threads:
        t.start()
    return stop, threads, answers


def result_of(connection, word, fields):
    """The result field of a command posted over a kept-alive connection:
    the flips come quicker than with a client process a command."""
    connection.request("POST", "/", request_xml(word, fields).encode(), {"Content-Type": "application/xml"})
    answer = connection.getresponse().read().decode("latin-1")
    found = re.search(r"<result>([^<]*)</result>", answer)
    return found.group(1) if found else answer[:200]


def flip_under_load(name, engine, admin_port, word, extra, proxy_port, target, folder):
    """Requests run while `word` switches between the engine's format into
    one file and W3C into a new file; then the engine stops (writing what it
    holds) and each file is read line by line."""
    pellion = os.path.join(folder, f"{name}-pellion.log")
    w3c_files = []
    # The engine's first administration answer is its slowest (seconds in
    # a sanitizer build): it comes before the load, the quick flips under it.
    admin = Admin(admin_port)
    settings = declared(word, logFormat="1", logFile=pellion, **extra, **LOG_FIELDS)
    check(admin.ask(word, settings)[1].get("result") == "true", f"{name}: first command")
    stop, threads, answers = clients(proxy_port, target)
    connection = http.client.HTTPConnection("127.0.0.1", admin_port, timeout=20)
    commands = []
    start = time.monotonic()
    while (len(commands) < FLIPS or time.monotonic() < start + SECONDS) and time.monotonic() < start + DEADLINE:
        w3c_files.append(os.path.join(folder, f"{name}-w3c-{len(w3c_files)}.log"))
        for mode, file in (("2", w3c_files[-1]), ("1", pellion)):
            commands.append(result_of(connection, word, declared(word, logFormat=mode, logFile=file, **extra,
                                                                 **LOG_FIELDS)))
    connection.close()
    stop.set()
    for t in threads:
        t.join(15)
    refused = [result for result in commands if result != "true"]
    check(not refused and len(commands) >= MIN_FLIPS, f"{name}: {len(commands)} commands, refused: {refused[:3]}")
    check(answers and all(a == 200 for a in answers), f"{name}: answers other than 200: "
          f"{[a for a in answers if a != 200][:5]} of {len(answers)}")
    check(engine.stop() == 0, f"{name}: engine exit code")

    def lines_of(path):
        with open(path, "rb") as f:
            return f.read().decode("latin-1").split("\r\n")

    for files, pattern, kind in (([pellion], PELLION, "the engine's format"), (w3c_files, W3C, "W3C")):
        requests = 0
        for path in files:
            lines = lines_of(path)
            foreign = [line for line in lines[:-1] if not pattern.fullmatch(line)]
            requests += sum(1 for line in lines if line.startswith("<") or line[:1].isdigit())
            check(lines[-1] == "" and not foreign, f"{name}: lines not in {kind} in {path}: {foreign[:5]}")
        check(requests > 0, f"{name}: no request line in {kind}")
    # Each W3C file was new: the header block first, whole, and once.
    torn = []
    for path in w3c_files:
        lines = lines_of(path)
        if len(lines) < 5 or not all(p.fullmatch(line) for p, line in zip(HEADER, lines)) or \
                any(line.startswith("#") for line in lines[4:]):
            torn.append((os.path.basename(path), lines[:6]))
    check(not torn, f"{name}: {len(torn)} of {len(w3c_files)} W3C files do not begin with the whole header: {torn[:3]}")


SITE_LOG = "HTTPLogMode=1\nFileLoggingEnabled=1\nHTTPLogFile={data}/site-pellion.log\n"
with reverse_proxy_site(default=SITE_LOG, https=False) as site:
    flip_under_load("site", site["engine"], site["admin"][0], "SET_RPROXY_LOG_SETTINGS",
                    {"serverName": "rp", "domainName": "*://Default"}, site["http"], "/echo", site["data"])

CP_LOG = lambda s: (f"HTTPLogMode=1\nFileLoggingEnabled=1\n"  # noqa: E731
                    f"HTTPLogFile={os.path.join(s['data'], 'cp-pellion.log')}\n")
with content_proxy(extra_settings=CP_LOG) as cp:
    flip_under_load("cp", cp["engine"], cp["admin"][0], "SET_CPROXY_LOG_SETTINGS",
                    {"serverName": "cp"}, cp["proxy"], f"http://127.0.0.1:{cp['echo']}/echo", cp["data"])

finish()
