"""Failed administration logins hold back the account that made them, not
every local account: all of them reach the administration over the same
loopback address. With no password set, nobody sends seven requests, each
refused, the later ones held back longer and longer (1 s, 2 s); then, while
nobody's eighth waits its 4 s, root's INITIALIZE over the same 127.0.0.1 is
answered at once (held back, it would wait 4 s too). The per-peer cap on
connections counts the same way: nobody holding its eight connections
open and silent leaves root's connection over 127.0.0.1 served."""
import http.client
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import (AS_NOBODY, Admin, Engine, TempFolder, answer_fields, check, finish, need_nobody,  # noqa: E402
                       need_tools, prepare_folder, request_xml)

need_tools("curl", "xmllint")
need_nobody()

WRONG = "Authentication Error: wrong password!"
NOT_PRIVILEGED = ("administration login from 127.0.0.1 refused: no administration password is set, and only root "
                  "and the engine's own account are served without one")

with TempFolder() as data:
    http_port, _ = prepare_folder(data, password=None)
    nobody = Admin(http_port, password="", prefix=AS_NOBODY)
    with Engine("--data-dir", data) as engine:
        check(engine.wait_running(), f"engine did not start: {engine.stderr()}")

        def initialize():
            """Root's INITIALIZE: the seconds until the engine answered
            (a client of this process: no program start counts), then the
            answer is read."""
            body = request_xml("INITIALIZE", password="").encode()
            connection = http.client.HTTPConnection("127.0.0.1", http_port, timeout=60)
            started = time.monotonic()
            connection.request("POST", "/", body, {"Content-Type": "application/xml"})
            answer = connection.getresponse()
            text = answer.read()
            took = time.monotonic() - started
            connection.close()
            kind, fields = answer_fields(text)
            check(answer.status == 200 and kind == "INITIALIZE" and "errorMessage" not in fields,
                  f"root's INITIALIZE: {answer.status} {kind} {fields}")
            return took

        initialize()

        took = []
        for n in range(7):
            started = time.monotonic()
            kind, fields = nobody.ask("CHECK_CONNECTION")
            took.append(time.monotonic() - started)
            check(fields.get("errorMessage") == WRONG, f"nobody's request {n + 1}: {kind} {fields}")
        # The sixth and seventh waited 1 s and 2 s: nobody is held back.
        check(took[5] >= 0.9 and took[6] >= 1.9, f"nobody's requests took {[round(t, 2) for t in took]} s")

        # Nobody's eighth waits 4 s; root meanwhile is not held back at all.
        eighth = {}

        def nobody_again():
            started = time.monotonic()
            eighth["fields"] = nobody.ask("CHECK_CONNECTION")[1]
            eighth["took"] = time.monotonic() - started

        worker = threading.Thread(target=nobody_again)
        worker.start()
        time.sleep(0.3)
        root_took = initialize()
        worker.join(timeout=60)
        print(f"root after nobody's refusals: {root_took:.2f} s, nobody's eighth {eighth.get('took', 0):.2f} s",
              flush=True)
        check(root_took < 2, f"root was held back: {root_took:.2f} s")
        check(eighth.get("fields", {}).get("errorMessage") == WRONG and eighth["took"] >= 3.5,
              f"nobody's eighth request: {eighth}")
        check(engine.stderr().count(NOT_PRIVILEGED) == 8, f"refusal lines: {engine.stderr()}")

        # Nobody holds its eight connections open without a word (the head
        # deadline is 10 s); root's own connection is still taken.
        holder = subprocess.Popen(
            [*AS_NOBODY, sys.executable, "-c",
             "import socket, sys, time\n"
             f"held = [socket.create_connection(('127.0.0.1', {http_port})) for _ in range(8)]\n"
             "print('held', flush=True)\n"
             "time.sleep(30)\n"],
            stdout=subprocess.PIPE, text=True)
        try:
            check(holder.stdout.readline().strip() == "held", "nobody could not open its connections")
            time.sleep(0.3)
            try:
                root_took = initialize()
            except OSError as error:
                check(False, f"root's connection beside nobody's eight: {error!r}")
            else:
                print(f"root beside nobody's eight silent connections: {root_took:.2f} s", flush=True)
                check(root_took < 2, f"root waited behind nobody's connections: {root_took:.2f} s")
        finally:
            holder.kill()
            holder.wait()
        check(engine.stop() == 0, "exit code")

finish()
