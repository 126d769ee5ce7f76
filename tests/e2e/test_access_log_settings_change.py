"""The log settings of a site's rule and of a content proxy change while
clients keep sending requests: each command switches the format and the
file together (the engine's line format into one file, W3C into another),
and every line of either file is in that file's format, whichever moment a
request's line was written at."""
import http.client
import os
import re
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import Admin, check, declared, finish  # noqa: E402
from cp_setup import content_proxy  # noqa: E402
from rp_setup import reverse_proxy_site  # noqa: E402

# At least FLIPS commands and SECONDS of load; a slow machine gets up to
# DEADLINE seconds for the commands.
SECONDS = 3.0
FLIPS = 12
DEADLINE = 60.0
CLIENTS = 4
LOG_FIELDS = dict(fileLogsEnabled="true", screenLogsEnabled="false", logRotationDay="0", logRotationHour="0")

# The engine's own lines: request traces and "! " event lines; W3C:
# directives and records of the default fields.
PELLION = re.compile(r"< HTTP/1\.1 GET: \S+ \[127\.0\.0\.1 <- \S+ - \S+ \(.+\)\]|! .+")
W3C = re.compile(r"#.+|\d\d:\d\d:\d\d 127\.0\.0\.1 GET \S+ \d{3} ")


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


def flip_under_load(name, engine, admin_port, word, extra, proxy_port, target, folder):
    """Requests run while `word` switches between the engine's format into
    one file and W3C into another; then the engine stops (writing what it
    holds) and each file is read line by line."""
    files = {"1": os.path.join(folder, f"{name}-pellion.log"), "2": os.path.join(folder, f"{name}-w3c.log")}
    # The engine's first administration answer is its slowest (seconds in
    # a sanitizer build): it comes before the load, the quick flips under it.
    admin = Admin(admin_port)
    settings = declared(word, logFormat="1", logFile=files["1"], **extra, **LOG_FIELDS)
    check(admin.ask(word, settings)[1].get("result") == "true", f"{name}: first command")
    stop, threads, answers = clients(proxy_port, target)
    commands = []
    start = time.monotonic()
    while (len(commands) < FLIPS or time.monotonic() < start + SECONDS) and time.monotonic() < start + DEADLINE:
        for mode in ("2", "1"):
            _, answer = admin.ask(word, declared(word, logFormat=mode, logFile=files[mode], **extra, **LOG_FIELDS))
            commands.append(answer.get("result") == "true")
            time.sleep(0.02)
    stop.set()
    for t in threads:
        t.join(15)
    check(all(commands) and len(commands) >= FLIPS, f"{name}: {len(commands)} commands, refused: {commands.count(False)}")
    check(answers and all(a == 200 for a in answers), f"{name}: answers other than 200: "
          f"{[a for a in answers if a != 200][:5]} of {len(answers)}")
    check(engine.stop() == 0, f"{name}: engine exit code")
    for mode, pattern, kind in (("1", PELLION, "the engine's format"), ("2", W3C, "W3C")):
        with open(files[mode], "rb") as f:
            text = f.read().decode("latin-1")
        lines = text.split("\r\n")
        foreign = [line for line in lines[:-1] if not pattern.fullmatch(line)]
        requests = [line for line in lines if line.startswith("<") or line[:1].isdigit()]
        check(lines[-1] == "" and not foreign, f"{name}: lines not in {kind} in {files[mode]}: {foreign[:5]}")
        check(len(requests) > 0, f"{name}: no request line in {files[mode]}")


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
