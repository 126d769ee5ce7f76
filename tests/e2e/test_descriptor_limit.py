"""At the process's descriptor limit both listeners keep going: a request
whose back-end connection finds no descriptor gets the 404 page without the
healthy back end being counted as failed; clients that come while nothing
is left are refused or wait; once they have gone every new client is served
again. The engine runs on one processor (one worker to start with) and its
listeners give each worker one client, so every further client needs a new
worker, whose loop takes two descriptors: a few descriptors to spare run
out on an accept, or on a worker's loop after its client was accepted."""
import contextlib
import os
import resource
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish, status_line, wait_for  # noqa: E402
from cp_setup import content_proxy  # noqa: E402
from rp_setup import reverse_proxy_site  # noqa: E402

ONE_CLIENT_A_WORKER = "ClientsPerThread=1\n"
CROWD = 40


def open_descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def limit_descriptors(pid, count):
    hard = resource.prlimit(pid, resource.RLIMIT_NOFILE)[1]
    resource.prlimit(pid, resource.RLIMIT_NOFILE, (count, hard))


def get(port, request, timeout=5):
    """The status line of the answer to `request` on a new connection ("" when
    the connection was refused, closed or silent). The engine shares its one
    processor with whatever else runs: an answer that must come waits long."""
    return status_line(port, request, timeout)


@contextlib.contextmanager
def one_processor():
    """Processes started inside inherit a single processor."""
    saved = os.sched_getaffinity(0)
    os.sched_setaffinity(0, {min(saved)})
    try:
        yield
    finally:
        os.sched_setaffinity(0, saved)


def crowd_then_recover(name, engine, port, request):
    """With 4, 5 and 6 descriptors to spare, holds CROWD connections open for
    a while, then lets them go: the engine lives on and serves the next
    client within a few seconds."""
    pid = engine.proc.pid
    normal = resource.prlimit(pid, resource.RLIMIT_NOFILE)
    for spare in (4, 5, 6):
        limit_descriptors(pid, open_descriptors(pid) + spare)
        crowd = []
        for _ in range(CROWD):
            sock = socket.socket()
            sock.setblocking(False)
            sock.connect_ex(("127.0.0.1", port))
            crowd.append(sock)
        time.sleep(1.5)
        alive = engine.proc.poll() is None
        check(alive, f"{name}, {spare} to spare: the engine ended: {engine.stderr()[-2000:]}")
        for sock in crowd:
            sock.close()
        if not alive:
            return
        # The workers made for the crowd may keep their loops' descriptors for
        # a while: the descriptors come free with the limit back.
        resource.prlimit(pid, resource.RLIMIT_NOFILE, normal)
        served = wait_for(lambda: get(port, request, timeout=2).startswith("HTTP/1.1 200"), timeout=15)
        check(served, f"{name}, {spare} to spare: no client served after the crowd left: {get(port, request)!r} "
                      f"{engine.stderr()[-2000:]}")
        time.sleep(1)  # the refused clients' connections settle before the next count


SITE_GET = b"GET /echo HTTP/1.1\r\nHost: site.test\r\nConnection: close\r\n\r\n"

with one_processor(), reverse_proxy_site(https=False, server_data=ONE_CLIENT_A_WORKER) as site:
    engine, port = site["engine"], site["http"]
    pid = engine.proc.pid
    check(get(port, SITE_GET, timeout=15).startswith("HTTP/1.1 200"), "site: served before the limit")

    # One descriptor to spare: the client gets it, its back-end connection
    # gets none (a kept back-end connection may still serve one; a client
    # that finds none left is refused). The spare is counted again before
    # each request, as earlier connections may still be closing. More 404s
    # than the failures that would mark the back end as down.
    normal = resource.prlimit(pid, resource.RLIMIT_NOFILE)
    answers = []
    while len(answers) < 40 and sum(answer.startswith("HTTP/1.1 404") for answer in answers) < 4:
        time.sleep(0.2)
        limit_descriptors(pid, open_descriptors(pid) + 1)
        answers.append(get(port, SITE_GET, timeout=2))
    check(all(answer == "" or answer.startswith(("HTTP/1.1 404", "HTTP/1.1 200")) for answer in answers),
          f"site: no descriptor left: {answers}")
    resource.prlimit(pid, resource.RLIMIT_NOFILE, normal)
    check(get(port, SITE_GET, timeout=15).startswith("HTTP/1.1 200"), "site: the back end was counted as failed")
    # When the kept back-end connection served every request, no new one
    # was needed and there was no shortage to report.
    if sum(answer.startswith("HTTP/1.1 404") for answer in answers) >= 4:
        check("a shortage of this machine" in engine.stderr(), f"site: the shortage is not logged: {engine.stderr()}")

    crowd_then_recover("site", engine, port, SITE_GET)
    check(engine.stop() == 0, "site: engine exit code")

with one_processor(), content_proxy(extra_settings=ONE_CLIENT_A_WORKER) as proxy:
    request = f"GET http://127.0.0.1:{proxy['echo']}/echo HTTP/1.1\r\nHost: 127.0.0.1:{proxy['echo']}\r\n" \
              "Connection: close\r\n\r\n"
    request = request.encode()
    check(get(proxy["proxy"], request, timeout=15).startswith("HTTP/1.1 200"), "content proxy: served before the limit")
    crowd_then_recover("content proxy", proxy["engine"], proxy["proxy"], request)
    check(proxy["engine"].stop() == 0, "content proxy: engine exit code")

finish()
