"""What the administration program's Monitor and Log tabs read after real
traffic, for a site and a content proxy alike: the statistics samples
(GET_*_STATS, "<clients>*<bytes of the second>") add up to at least the
bytes the clients downloaded, and in log mode 1 the screen log
(GET_*_LOG_TEXT) holds a line for every request, and one for the
listener's stop."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(__file__))
from admin_table import admin_ports  # noqa: E402
from kyharness import Admin, check, comma_text, declared, finish, wait_for  # noqa: E402
import cp_setup  # noqa: E402
import rp_setup  # noqa: E402

SIZE = 300000
COUNT = 4


def sample_bytes(text):
    return sum(int(item.split("*")[1]) for item in comma_text(text) if item.count("*") == 1)


def site_fetch(listener):
    return rp_setup.curl("-o", "/dev/null", "-w", "%{http_code}", f"http://127.0.0.1:{listener['http']}/big?n={SIZE}")


def proxy_fetch(listener):
    return cp_setup.curl(listener["proxy"], "-o", "/dev/null", "-w", "%{http_code}",
                         f"http://127.0.0.1:{listener['echo']}/big?n={SIZE}")


# (kind, listener, its name, fields naming the log, fetch one download, the
# stats field, the command words' prefix)
KINDS = [
    ("site", lambda: rp_setup.reverse_proxy_site(https=False), "rp", {"domainName": "*://Default"}, site_fetch,
     "httpStats", "RPROXY"),
    ("content proxy", cp_setup.content_proxy, "cp", {}, proxy_fetch, "httpStats", "CPROXY"),
]

for kind, start, name, log_fields, fetch, stats_field, words in KINDS:
    with start() as listener:
        admin = Admin(admin_ports(listener["data"])[0])

        def ask(word, **fields):
            return admin.ask(word, declared(word, serverName=name, **fields))

        log_file = os.path.join(listener["data"], "screen.log")
        answer_kind, answer = ask(f"SET_{words}_LOG_SETTINGS", fileLogsEnabled="false", screenLogsEnabled="true",
                                  logFormat="1", logRotationDay="0", logRotationHour="0", logFile=log_file,
                                  **log_fields)
        check(answer.get("result") == "true", f"{kind}: log settings {answer_kind} {answer}")
        # The log mode reaches a pooled connection within a second.
        _, started = ask(f"GET_{words}_LOG_TEXT", lastReadTime="0", **log_fields)
        for _ in range(COUNT):
            code, out = fetch(listener)
            check(code == 0 and out.endswith(b"200"), f"{kind}: download {code} {out[-40:]!r}")

        def stats():
            _, answer = ask(f"GET_{words}_STATS", lastReadTime="0")
            return answer.get(stats_field, "")
        seen = []
        check(wait_for(lambda: seen.append(stats()) or sample_bytes(seen[-1]) >= COUNT * SIZE, 10),
              f"{kind}: samples hold {sample_bytes(seen[-1])} bytes of {COUNT * SIZE} downloaded: {seen[-1]}")

        _, text = ask(f"GET_{words}_LOG_TEXT", lastReadTime=started.get("lastReadTime", "0"), **log_fields)
        lines = [line for line in comma_text(text.get("logLines", "")) if "/big" in line]
        check(len(lines) >= COUNT, f"{kind}: screen log after {COUNT} requests: {text}")

        # A stop says so on the screen log.
        _, stopped = ask(f"STOP_{words}_SERVER", **({"serverType": ""} if words == "RPROXY" else {}))
        _, text = ask(f"GET_{words}_LOG_TEXT", lastReadTime=text.get("lastReadTime", "0"), **log_fields)
        lines = comma_text(text.get("logLines", ""))
        check(stopped.get("result") == "true" and any(
            re.fullmatch(r"! HTTP server stopped \(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\)", line) for line in lines),
            f"{kind}: screen log after the stop: {stopped} {lines}")

finish()
