"""A back end that answers an upload as soon as it has the head (413, 401,
403) and then closes without reading the body, so that the connection is
reset: the client gets that answer whole through a site and a content proxy
alike, for a small body and for one still on its way, and the site's only
server is not counted as failed (it still serves afterwards)."""
import os
import select
import socket
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish  # noqa: E402
from raw_backend import through_both  # noqa: E402


class RefusingOrigin:
    """POST /refuse/NNN: reads exactly the head, waits until body bytes have
    come, answers NNN and closes with them unread (the kernel resets the
    connection right behind the answer). GET: 200 "ok"."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        with conn:
            head = b""
            while not head.endswith(b"\r\n\r\n"):
                peek = conn.recv(65536, socket.MSG_PEEK)
                if not peek:
                    return
                end = peek.find(b"\r\n\r\n")
                # Take the head and nothing of the body behind it.
                head += conn.recv(end + 4 if end >= 0 else len(peek))
            target = head.split(b" ")[1]
            if head.startswith(b"POST") and b"/refuse/" in target:
                select.select([conn], [], [], 5)  # the body is coming
                code = target.rsplit(b"/", 1)[1]
                body = b"refused: " + code
                conn.sendall(b"HTTP/1.1 %s Refused\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n"
                             b"Connection: close\r\n\r\n%s" % (code, len(body), body))
            else:
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.listener.close()


def send(listener, origin, path, body_file=None):
    """curl through `listener` to the origin: (exit code, status line, body)."""
    if listener.absolute:
        args = ["-x", f"http://127.0.0.1:{listener.port}", f"http://127.0.0.1:{origin.port}{path}"]
    else:
        args = ["-H", "Host: raw.test", f"http://127.0.0.1:{listener.port}{path}"]
    if body_file:
        # Without Expect, so that the body is on its way when the answer comes.
        args += ["-H", "Expect:", "--data-binary", "@" + body_file]
    done = subprocess.run(["curl", "-s", "-i", "--max-time", "30", *args], capture_output=True)
    head, _, body = done.stdout.partition(b"\r\n\r\n")
    return done.returncode, head.split(b"\r\n")[0].decode("latin-1"), body


with RefusingOrigin() as origin, through_both(origin) as listeners:
    for listener in listeners:
        folder = listener.setup["data"]
        for size in (100, 3 * 1024 * 1024):
            body_file = os.path.join(folder, f"upload{size}.bin")
            with open(body_file, "wb") as f:
                f.write(os.urandom(size))
            for code in ("413", "401", "403"):
                exit_code, status, body = send(listener, origin, f"/refuse/{code}", body_file)
                check(exit_code == 0 and status.split(" ")[1:2] == [code] and body == b"refused: " + code.encode(),
                      f"{listener}: {size} bytes refused with {code}: curl {exit_code}, {status!r} {body[:80]!r}")
        # Six refusals later the only server still serves.
        exit_code, status, body = send(listener, origin, "/after")
        check(exit_code == 0 and " 200 " in status and body == b"ok",
              f"{listener}: after the refusals: curl {exit_code}, {status!r} {body[:80]!r}")

finish()
