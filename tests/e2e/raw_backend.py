"""A back end of the scenario's own on a loopback port, for checks of what
reaches a back end byte for byte: it keeps, per connection, every byte
received and whether that connection ended, and answers each whole request
(head and Content-Length body) with what `answer(request)` returns:
bytes, None for no answer, (bytes, True) to close after them, or (bytes,
"reset") to reset the connection after them.

`FirstOnly()` answers the first request of each connection and takes each
later one without an answer, closing the connection.

`idle_closing_backend(seconds)` is a keep-alive back end that closes a
connection idle for that long and answers each request (POST, PUT,
DELETE) with the length of its body.

`through_both(backend)` is listeners.both() with the site's rule for host
`raw.test` and the content proxy's targets both leading to that back end."""
import contextlib
import re
import socket
import struct
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from listeners import both
from rp_setup import KEEP_ALIVE


class RawConnection:
    def __init__(self):
        self.received = bytearray()
        self.requests = []  # whole requests, head and body
        self.ended = threading.Event()  # the engine closed or reset it


class RawBackend:
    def __init__(self, answer):
        self.answer = answer
        self.connections = []
        self._lock = threading.RLock()
        self._listener = socket.socket()
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(64)
        self.port = self._listener.getsockname()[1]
        self._sockets = []
        threading.Thread(target=self._accept, daemon=True).start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self._listener.close()
        with self._lock:
            for s in self._sockets:
                with contextlib.suppress(OSError):
                    s.close()

    def _accept(self):
        while True:
            try:
                conn, _ = self._listener.accept()
            except OSError:
                return
            record = RawConnection()
            with self._lock:
                self.connections.append(record)
                self._sockets.append(conn)
            threading.Thread(target=self._serve, args=(conn, record), daemon=True).start()

    def _serve(self, conn, record):
        buf = b""
        try:
            while True:
                data = conn.recv(65536)
                if not data:
                    break
                with self._lock:
                    record.received += data
                buf += data
                while True:
                    head, sep, rest = buf.partition(b"\r\n\r\n")
                    if not sep:
                        break
                    found = re.search(rb"\r\ncontent-length:[ \t]*(\d+)", head, re.I)
                    length = int(found.group(1)) if found else 0
                    if len(rest) < length:
                        break
                    request, buf = head + sep + rest[:length], rest[length:]
                    with self._lock:
                        record.requests.append(request)
                    out = self.answer(request)
                    close = isinstance(out, tuple) and out[1]
                    if isinstance(out, tuple):
                        out = out[0]
                    if out:
                        conn.sendall(out)
                    if close == "reset":
                        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                        conn.close()
                        return
                    if close:
                        conn.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        finally:
            record.ended.set()

    def requests(self):
        """Every whole request so far with the index of its connection."""
        with self._lock:
            return [(i, r) for i, c in enumerate(self.connections) for r in c.requests]

    def wait(self, predicate, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self._lock:
                if predicate(self):
                    return True
            time.sleep(0.05)
        return False


class FirstOnly(RawBackend):
    """A back end that answers the first request of each connection (200,
    "ok") and acts on every later one without answering: it takes the
    request whole (its head only when its path says "head") and closes the
    connection. `taken` holds every request line it took, answered or not."""

    def __init__(self):
        self.taken = []
        super().__init__(answer=None)

    def lines(self):
        with self._lock:
            return list(self.taken)

    def _read(self, conn, buf, first):
        """(request line, rest of the buffer) of the next request, its body
        read unless it is not the first and its path says "head"; (None,
        b"") at the end."""
        while b"\r\n\r\n" not in buf:
            piece = conn.recv(65536)
            if not piece:
                return None, b""
            buf += piece
        head, _, rest = buf.partition(b"\r\n\r\n")
        line = head.split(b"\r\n")[0].decode("latin-1")
        found = re.search(rb"\r\ncontent-length: *(\d+)", head, re.I)
        length = int(found.group(1)) if found else 0
        while len(rest) < length and (first or "head" not in line):
            piece = conn.recv(65536)
            if not piece:
                return None, b""
            rest += piece
        return line, rest[length:]

    def _serve(self, conn, record):
        with conn:
            line, buf = self._read(conn, b"", True)
            first = True
            while line is not None:
                with self._lock:
                    self.taken.append(line)
                if not first:
                    return  # acted on, never answered
                first = False
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
                line, buf = self._read(conn, buf, False)


def idle_closing_backend(seconds):
    """The server, serving from a thread of its own until its shutdown()."""

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        timeout = seconds

        def log_message(self, *args):
            pass

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            text = str(len(body)).encode()
            self.send_response(200)
            self.send_header("Content-Length", str(len(text)))
            self.end_headers()
            self.wfile.write(text)

        do_PUT = do_DELETE = do_POST

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


@contextlib.contextmanager
def through_both(backend, site_listener=KEEP_ALIVE, cp_settings=""):
    rules = [("http://raw.test/", f"TargetServers=http://127.0.0.1:{backend.port}/\n")]
    site = {"rules": rules, "listener": site_listener, "servers": [backend.port]}
    with both(site=site, cp={"extra_settings": cp_settings}) as listeners:
        for listener in listeners:
            if listener.absolute:
                listener.backend_port = backend.port
                listener.host = b"127.0.0.1:%d" % backend.port
            else:
                listener.host = b"raw.test"
        yield listeners
