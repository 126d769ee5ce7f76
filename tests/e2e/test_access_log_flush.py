"""A quiet listener's access-log lines reach the file within about a second,
on a site and a content proxy alike: a few requests, then nothing, and the
W3C file holds their records while the engine runs; a kill -9 after that
loses none of them."""
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish, wait_for  # noqa: E402
from listeners import both  # noqa: E402

LOG = "HTTPLogMode=2\nFileLoggingEnabled=1\nHTTPLogFileELFF={data}/w3c.log\n"


def records(path):
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        return [line for line in f.read().decode("latin-1").split("\r\n") if line and not line.startswith("#")]


with both(site={"default": LOG}, cp={"extra_settings": lambda p: LOG.format(data=p["data"])}) as listeners:
    for listener in listeners:
        log = os.path.join(listener.setup["data"], "w3c.log")
        codes = [listener.curl("-o", "/dev/null", "-w", "%{http_code}", listener.url(f"/echo/{i}"))[1]
                 for i in range(3)]
        check(codes == [b"200"] * 3, f"{listener}: requests {codes}")
        # The ticks that write them come once a second; a loaded machine may
        # be late by a few.
        check(wait_for(lambda: len(records(log)) == 3, timeout=8), f"{listener}: records {records(log)}")
        listener.engine.proc.send_signal(signal.SIGKILL)
        listener.engine.proc.wait()
        check([r.split(" ")[3] for r in records(log)] == [f"/echo/{i}" for i in range(3)],
              f"{listener}: records after kill -9: {records(log)}")

finish()
