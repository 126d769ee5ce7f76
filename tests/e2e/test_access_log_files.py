"""The access-log files of a site as the engine writes them: a client the
address list refuses, logged by a default rule in the engine's own line
format, and a W3C log split by hour rotation while requests go on.

The engine takes a log file's age from its modification time when it opens
it, so the file is made to look nearly an hour old before the engine
starts: the rotation boundary then falls a few seconds into the run, with
no clock of the engine's replaced."""
import glob
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish  # noqa: E402
from rp_setup import curl, reverse_proxy_site  # noqa: E402

# Seconds from engine start to the rotation boundary: time to start the
# engine and send the first requests on a loaded machine.
LEAD = 10


def read_lines(path):
    with open(path, "rb") as f:
        return [line for line in f.read().decode("latin-1").split("\r\n") if line]


# The default rule logs in the engine's line format and admits 127.0.0.1
# only; rot.test writes a W3C log rotated every hour.
DEFAULT = ("HTTPLogMode=1\nFileLoggingEnabled=1\nHTTPLogFile={data}/pellion.log\n"
           "IPListMode=0\nIPListCount=1\nIPListData0=127.0.0.1\n")
RULES = [("http://rot.test/", "TargetServers={one}\nHTTPLogMode=2\nFileLoggingEnabled=1\n"
          "HTTPLogFileELFF={data}/w3c.log\nLogFileRotationHour=1\n")]
boundary = 0.0


def age_w3c_file(site):
    """An existing, empty W3C file that turns one hour old LEAD seconds from now."""
    global boundary
    w3c_log = os.path.join(site["data"], "w3c.log")
    open(w3c_log, "wb").close()
    boundary = time.time() + LEAD
    os.utime(w3c_log, (boundary - 3600, boundary - 3600))


with reverse_proxy_site(RULES, listener="", default=DEFAULT, name="logs", https=False,
                        before_start=age_w3c_file) as site:
    data, engine = site["data"], site["engine"]
    pellion_log, w3c_log = os.path.join(data, "pellion.log"), os.path.join(data, "w3c.log")
    base = f"http://127.0.0.1:{site['http']}"

    # A client the address list does not admit: no answer, and the
    # default rule (line format) logs the refusal. First of all: a
    # pooled connection would log through the rule of its last request.
    code, out = curl("--interface", "127.0.0.2", base + "/echo", timeout=10)
    check(code in (52, 56) and out == b"", f"refused client: curl {code}, {out[:100]!r}")

    before = [curl("-o", "/dev/null", "-w", "%{http_code}", "-H", "Host: rot.test", f"{base}/echo/a{i}")[1]
              for i in range(5)]
    in_time = time.time() < boundary - 0.5
    check(before == [b"200"] * 5, f"requests before the boundary: {before}")

    time.sleep(max(0.0, boundary + 1.5 - time.time()))
    after = [curl("-o", "/dev/null", "-w", "%{http_code}", "-H", "Host: rot.test", f"{base}/echo/b{i}")[1]
             for i in range(5)]
    check(after == [b"200"] * 5, f"requests after the boundary: {after}")
    check(engine.stop() == 0, "engine exit code")

    lines = read_lines(pellion_log)
    refusal = ("! HTTP 127.0.0.2 (-) is refused due to IP/domain/country access rules "
               "(contact reverseProxy admin for access)")
    check(refusal in lines, f"refusal line in {lines}")
    check(not any("127.0.0.1" in line and "refused" in line for line in lines), f"admitted client refused: {lines}")

    # The old file keeps its name and ends with the records before the
    # boundary; the new one is named with the rotation stamp and starts
    # with the four header lines.
    rotated = glob.glob(os.path.join(data, "w3c@*.log"))
    check(len(rotated) == 1 and re.fullmatch(r"w3c@\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d\.log",
                                              os.path.basename(rotated[0]) if rotated else ""),
          f"rotated files: {rotated}")

    def header_ok(head):
        return (len(head) == 4 and head[0] == "#Software: Brantlow Ky Reverse Proxy"
                and head[1] == "#Version: 1.0"
                and re.fullmatch(r"#Date: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d", head[2]) is not None
                and head[3] == "#Fields: time c-ip cs-method cs-uri-stem sc-status ")

    def stems(records):
        return [r.split(" ")[3] for r in records]

    old = read_lines(w3c_log)
    before_names, after_names = [f"/echo/a{i}" for i in range(5)], [f"/echo/b{i}" for i in range(5)]
    if in_time:
        check(header_ok(old[:4]) and stems(old[4:]) == before_names, f"old W3C file: {old}")
    if rotated:
        new = read_lines(rotated[0])
        check(header_ok(new[:4]), f"new file's header: {new[:4]}")
        # Requests that ended late (on a loaded machine) may stand on either
        # side of the boundary, in order; those after it, in the new file.
        records = [line for line in new[4:] if not line.startswith("#")]
        check(stems(old[4:]) + stems(records) == before_names + after_names and
              all(r.split(" ")[4] == "200" for r in records), f"new W3C file: {new}, old: {old}")

finish()
