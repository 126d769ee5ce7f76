"""At the process's descriptor limit both listeners keep going: a client
that finds no descriptor left for itself, or a request that finds none for
its back-end connection, gets the listener's overload answer (503) and the
shortage is logged, without the healthy back end being counted as failed;
crowds that come while nothing is left are answered so or wait; once they
have gone every new client is served again. The engine runs on one
processor (one worker to start with) and its listeners give each worker
one client, so every further client needs a new worker, whose loop takes
two descriptors: a few descriptors to spare run out on an accept, or on a
worker's loop after its client was accepted."""
import contextlib
import os
import resource
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import (check, finish, leave_free_descriptors, limit_descriptors, open_descriptors,  # noqa: E402
                       out_of_descriptors_on_purpose, status_line, wait_for)
from cp_setup import content_proxy  # noqa: E402
from rp_setup import reverse_proxy_site  # noqa: E402

out_of_descriptors_on_purpose()
ONE_CLIENT_A_WORKER = "ClientsPerThread=1\n"
CROWD = 40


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
OVERLOADED = "HTTP/1.0 503 Service Unavailable"
# Descriptors to spare for each new client, and the line that logs what
# found none: with none the accept, with one the back-end connection.
SHORTAGES = ((0, "cannot accept a client on"), (1, "no descriptor for a back-end connection"))


def short_of_descriptors(name, engine, port, request):
    """For each row of SHORTAGES, new clients one after the other (the spare
    counted again before each, as earlier connections may still be closing)
    until 4 got the overload answer: each answer is that or a 200 (a kept
    back-end connection may still serve one), never a 404 nor silence, and
    the shortage is logged."""
    pid = engine.proc.pid
    normal = resource.prlimit(pid, resource.RLIMIT_NOFILE)
    for spare, line in SHORTAGES:
        answers = []
        while len(answers) < 40 and answers.count(OVERLOADED) < 4 and answers.count("") < 3:
            time.sleep(0.2)
            leave_free_descriptors(pid, spare)
            answers.append(get(port, request, timeout=3))
        resource.prlimit(pid, resource.RLIMIT_NOFILE, normal)
        check(all(answer == OVERLOADED or answer.startswith("HTTP/1.1 200") for answer in answers),
              f"{name}, {spare} to spare: {answers}")
        # When a kept back-end connection served every request, no new one
        # was needed and there was no shortage to report.
        if answers.count(OVERLOADED) >= 4:
            check(wait_for(lambda: line in engine.stderr(), timeout=5),
                  f"{name}, {spare} to spare: the shortage is not logged: {engine.stderr()[-2000:]}")
        check(get(port, request, timeout=15).startswith("HTTP/1.1 200"),
              f"{name}, {spare} to spare: not served once descriptors were back (the back end counted as failed?)")


with one_processor(), reverse_proxy_site(https=False, server_data=ONE_CLIENT_A_WORKER) as site:
    engine, port = site["engine"], site["http"]
    check(get(port, SITE_GET, timeout=15).startswith("HTTP/1.1 200"), "site: served before the limit")
    short_of_descriptors("site", engine, port, SITE_GET)
    crowd_then_recover("site", engine, port, SITE_GET)
    check(engine.stop() == 0, "site: engine exit code")

with one_processor(), content_proxy(extra_settings=ONE_CLIENT_A_WORKER) as proxy:
    request = f"GET http://127.0.0.1:{proxy['echo']}/echo HTTP/1.1\r\nHost: 127.0.0.1:{proxy['echo']}\r\n" \
              "Connection: close\r\n\r\n"
    request = request.encode()
    check(get(proxy["proxy"], request, timeout=15).startswith("HTTP/1.1 200"), "content proxy: served before the limit")
    short_of_descriptors("content proxy", proxy["engine"], proxy["proxy"], request)
    crowd_then_recover("content proxy", proxy["engine"], proxy["proxy"], request)
    check(proxy["engine"].stop() == 0, "content proxy: engine exit code")

finish()
