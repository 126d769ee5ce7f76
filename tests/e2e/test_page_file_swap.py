"""A page file is read as the very file that was checked, and a FIFO or a
device is never opened for reading, whatever its path names meanwhile.

A site's 404 page is a link that a loop swaps, as fast as it can, between a
page file and a FIFO, while clients ask for a page of a rule whose back end
is down, for a few seconds. The kernel reports every open of the FIFO
(inotify): the engine, running as root when the scenario does, never opens
it, and each client gets the page or the built-in page at once."""
import ctypes
import os
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import Admin, TempFolder, check, declared, finish, need_tools  # noqa: E402
import rp_setup  # noqa: E402

need_tools("curl", "xmllint")

OWN_PAGE = b"<p>our own page</p>"
SECONDS = 4
CLIENTS = 4
IN_CLOSE_NOWRITE, IN_OPEN, IN_Q_OVERFLOW = 0x10, 0x20, 0x4000


def watch_opens(path):
    """An inotify descriptor that reports every open of `path`. Its closes
    are watched too: the kernel merges an event with the one before it when
    both are alike and unread, so opens alone would count as one."""
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
    check(fd >= 0 and libc.inotify_add_watch(fd, os.fsencode(path), IN_OPEN | IN_CLOSE_NOWRITE) >= 0,
          f"inotify: {os.strerror(ctypes.get_errno())}")
    return fd


def opens_reported(fd):
    """How many opens the watch reported (a full queue counts as many)."""
    opens = 0
    while True:
        try:
            events = os.read(fd, 65536)
        except BlockingIOError:
            return opens
        while events:
            _, mask, _, length = struct.unpack_from("iIII", events)
            opens += 1000000 if mask & IN_Q_OVERFLOW else 1 if mask & IN_OPEN else 0
            events = events[16 + length:]


def ask_missing(port):
    """One GET of the rule whose back end is down: (status, body) or the error."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=15) as s:
            s.sendall(b"GET / HTTP/1.1\r\nHost: dead.test\r\nConnection: close\r\n\r\n")
            answer = b""
            while chunk := s.recv(65536):
                answer += chunk
    except OSError as e:
        return f"no answer: {e}", b""
    head, _, body = answer.partition(b"\r\n\r\n")
    return head.split(b"\r\n")[0].decode("latin-1"), body


with rp_setup.reverse_proxy_site([("http://dead.test/", "TargetServers={dead}\n")], https=False) as site:
    admin = Admin(site["admin"][0])
    with TempFolder() as pages:
        os.chmod(pages, 0o755)
        page, fifo, link = (os.path.join(pages, name) for name in ("page.htm", "pipe.htm", "404.htm"))
        with open(page, "wb") as f:
            f.write(OWN_PAGE)
        os.chmod(page, 0o644)
        os.mkfifo(fifo, 0o644)
        os.symlink(page, link)
        kind, answer = admin.ask("SET_RPROXY_ERROR_PAGES", declared("SET_RPROXY_ERROR_PAGES", serverName="rp",
                                                                     domainName="", Error404Page=link))
        check(answer == {"result": "true"}, f"the link as the 404 page: {kind} {answer}")
        status, body = ask_missing(site["http"])
        check(" 404 " in status and body == OWN_PAGE, f"the page through the link: {status} {body[:80]!r}")
        watch = watch_opens(fifo)

        stop = threading.Event()
        swaps = [0]

        def swap():
            spare = os.path.join(pages, "next.htm")
            while not stop.is_set():
                for target in (fifo, page):
                    os.symlink(target, spare)
                    os.replace(spare, link)
                swaps[0] += 2

        answers = []

        def client():
            while not stop.is_set():
                answers.append(ask_missing(site["http"]))

        threads = [threading.Thread(target=swap)] + [threading.Thread(target=client) for _ in range(CLIENTS)]
        for thread in threads:
            thread.start()
        time.sleep(SECONDS)
        stop.set()
        for thread in threads:
            thread.join(timeout=60)
        opens = opens_reported(watch)
        os.close(watch)

        own = sum(1 for status, body in answers if " 404 " in status and body == OWN_PAGE)
        built_in = sum(1 for status, body in answers
                       if " 404 " in status and b"Target Server Not Found" in body and body.endswith(b"</HTML>\r\n"))
        print(f"{SECONDS} s: {swaps[0]} swaps, {len(answers)} answers ({own} the page, {built_in} the built-in "
              f"page), {opens} opens of the FIFO", flush=True)
        check(not any(thread.is_alive() for thread in threads), "a client still waits")
        check(own + built_in == len(answers) and own > 0 and built_in > 0,
              f"answers other than the page or the built-in page: "
              f"{[a for a in answers if a[1] != OWN_PAGE and b'Target Server Not Found' not in a[1]][:3]}")
        check(opens == 0, f"the engine opened the FIFO {opens} times")
        check(site["engine"].proc.poll() is None, "the engine ended")

finish()
