"""The administration server's table of 64 connections cannot lock the
administrator out: eight addresses holding eight connections each (silent,
or idle after a request), and reconnecting whenever one is closed, still
leave room for a login from another address; a connection that sends no
request head is closed after about ten seconds."""
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import (Admin, Engine, TempFolder, check, closed_by_peer, finish, need_tools,  # noqa: E402
                       prepare_folder, request_xml)

need_tools("curl", "xmllint")

ATTACKERS = [f"127.0.0.{i}" for i in range(2, 10)]


def connect(source, port, request=None):
    """A connection from `source`; with `request`, sent and its answer read
    whole, the connection kept open. None when the server closed it."""
    s = socket.socket()
    s.bind((source, 0))
    s.settimeout(10)
    s.connect(("127.0.0.1", port))
    if request is None:
        return s
    body = request.encode()
    s.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
    answer = b""
    try:
        while b"\r\n\r\n" not in answer or len(answer.split(b"\r\n\r\n", 1)[1]) < int(
                answer.split(b"Content-Length: ", 1)[1].split(b"\r\n", 1)[0]):
            piece = s.recv(65536)
            if not piece:
                s.close()
                return None
            answer += piece
    except (ConnectionResetError, socket.timeout, IndexError):
        s.close()
        return None
    return s


class Attack:
    """8 connections from each attacker address; each one the server closes
    is opened again at once, for as long as the attack runs."""

    def __init__(self, port, request):
        self.port, self.request = port, request
        self.stop = threading.Event()
        self.threads = [threading.Thread(target=self._hold, args=(a,), daemon=True) for a in ATTACKERS]
        self.reconnects = 0

    def _hold(self, source):
        held = [connect(source, self.port, self.request) for _ in range(8)]
        while not self.stop.is_set():
            for i, s in enumerate(held):
                gone = s is None
                if not gone:
                    s.setblocking(False)
                    try:
                        gone = s.recv(1) == b""
                    except BlockingIOError:
                        pass
                    except OSError:
                        gone = True
                if gone:
                    if s is not None:
                        s.close()
                    held[i] = connect(source, self.port, self.request)
                    self.reconnects += 1
            time.sleep(0.02)
        for s in held:
            if s is not None:
                s.close()

    def __enter__(self):
        for t in self.threads:
            t.start()
        time.sleep(1.0)  # every connection opened and taken in
        return self

    def __exit__(self, *exc):
        self.stop.set()
        for t in self.threads:
            t.join(timeout=20)


with TempFolder() as tmp:
    http_port, _ = prepare_folder(tmp)
    with Engine("--data-dir", tmp) as engine:
        check(engine.wait_running(), f"engine did not start: {engine.stderr()}")
        admin = Admin(http_port)
        for name, request in (("silent", None), ("idle after a request", request_xml("CHECK_CONNECTION"))):
            with Attack(http_port, request) as attack:
                answers = [admin.ask("CHECK_CONNECTION")[1] for _ in range(5)]
                check(answers == [{"result": "true"}] * 5, f"logins while {name} connections fill the table: {answers}")
            print(f"{name}: the attackers reconnected {attack.reconnects} times")

        # A login let in by closing an idle attacker stays, while the head
        # of its request is still coming, when that attacker connects again:
        # a peer holding connections takes room only from one holding more.
        login_body = request_xml("CHECK_CONNECTION").encode()
        idle = [connect(a, http_port, request_xml("CHECK_CONNECTION")) for a in ATTACKERS for _ in range(8)]
        login = socket.create_connection(("127.0.0.1", http_port), timeout=10)
        login.sendall(b"POST / HTTP/1.1\r\nHost: x\r\n")
        time.sleep(0.5)  # taken in, an attacker's connection closed for it
        again = [connect(a, http_port) for a in ATTACKERS]
        time.sleep(0.5)
        login.sendall(b"Content-Length: %d\r\n\r\n" % len(login_body) + login_body)
        answer = b""
        try:
            while b"</message>" not in answer:
                piece = login.recv(65536)
                if not piece:
                    break
                answer += piece
        except OSError:
            pass
        check(b"<result>true</result>" in answer, f"login under reconnecting idle attackers: {answer[:200]!r}")
        for s in [login, *idle, *again]:
            if s is not None:
                s.close()

        # A connection that sends no head, or only part of one, goes after
        # the first head's deadline, not the 30 s of a whole request.
        probes = [connect("127.0.0.10", http_port), connect("127.0.0.10", http_port)]
        probes[1].sendall(b"POST / HTTP/1.1\r\nHost: x\r\n")
        started = time.monotonic()
        for i, probe in enumerate(probes):
            closed = closed_by_peer(probe, 25)
            took = time.monotonic() - started
            check(closed and 8 <= took < 20, f"probe {i}: closed {closed} after {took:.1f} s")
            probe.close()
        check(engine.stop() == 0, "exit code")

finish()
