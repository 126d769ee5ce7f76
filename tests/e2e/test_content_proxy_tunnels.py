"""CONNECT tunnels of a content proxy: 50 MB down from a TLS nginx and 50 MB
up to a TLS origin that answers the SHA-256 of what it got, both through
curl -x, with the digests equal and the engine's memory flat; client bytes
sent with the CONNECT head reach the target after the 200; a target that
sends and closes first has every byte delivered and the tunnel ends; an
unreachable target gets the 404 page and never a 200; ports not in
ConnectPorts and the engine's own ports get 403; an idle tunnel ends at the
request time-out (5 s here)."""
import hashlib
import http.server
import os
import socket
import ssl
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import (TempFolder, check, finish, free_port, make_certificate, need_tools, rss_kib,  # noqa: E402
                       stop_peer)
from cp_setup import content_proxy, start_nginx  # noqa: E402

need_tools("curl", "nginx")
SIZE = 50 * 1024 * 1024


class HashHandler(http.server.BaseHTTPRequestHandler):
    """Answers a POST with the hex SHA-256 of its body."""

    def do_POST(self):
        left = int(self.headers["Content-Length"])
        digest = hashlib.sha256()
        while left > 0:
            piece = self.rfile.read(min(left, 1 << 20))
            if not piece:
                break
            digest.update(piece)
            left -= len(piece)
        body = digest.hexdigest().encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def start_hash_origin(certificate):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), HashHandler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(*certificate)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def start_plain_target(behaviour):
    """A TCP target on loopback: 'echo' sends back what it reads; 'talker'
    sends 1 MiB and closes at once."""
    listener = socket.create_server(("127.0.0.1", 0))

    def serve():
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            with conn:
                if behaviour == "talker":
                    conn.sendall(bytes(range(256)) * 4096)
                    continue
                conn.settimeout(10)
                try:
                    while True:
                        data = conn.recv(65536)
                        if not data:
                            break
                        conn.sendall(data)
                except OSError:
                    pass

    threading.Thread(target=serve, daemon=True).start()
    return listener


def connect(proxy, target, early=b"", timeout=10):
    """A client socket after its CONNECT: (socket, answer head, bytes after it)."""
    s = socket.create_connection(("127.0.0.1", proxy), timeout=timeout)
    s.sendall(f"CONNECT {target} HTTP/1.1\r\nHost: {target}\r\n\r\n".encode() + early)
    data = b""
    while b"\r\n\r\n" not in data:
        piece = s.recv(65536)
        if not piece:
            break
        data += piece
    head, _, rest = data.partition(b"\r\n\r\n")
    return s, head.decode("latin-1"), rest


def read_until_close(s, deadline):
    out = b""
    while time.monotonic() < deadline:
        try:
            piece = s.recv(65536)
        except socket.timeout:
            continue
        except ConnectionResetError:
            return out, True
        if not piece:
            return out, True
        out += piece
    return out, False


with TempFolder() as work, TempFolder() as web:
    certificate = make_certificate(work)
    nginx, nginx_port, www = start_nginx(web, certificate)
    hash_origin = start_hash_origin(certificate)
    echo, talker = start_plain_target("echo"), start_plain_target("talker")
    try:
        blob = os.urandom(SIZE)
        with open(os.path.join(www, "big.bin"), "wb") as f:
            f.write(blob)
        upload = os.path.join(work, "upload.bin")
        with open(upload, "wb") as f:
            f.write(blob[::-1])
        tunnel_ports = [nginx_port, hash_origin.server_address[1], echo.getsockname()[1], talker.getsockname()[1]]

        def settings(own):
            ports = tunnel_ports + [443, own["dead"], own["proxy"], own["admin"]]
            return "ConnectPorts=" + ",".join(str(p) for p in ports) + "\n"

        with content_proxy(extra_settings=settings) as site:
            proxy, pid = site["proxy"], site["engine"].proc.pid
            curl = ["curl", "-s", "-k", "--max-time", "90", "-x", f"http://127.0.0.1:{proxy}"]

            # Warm up once, then measure the memory around 100 MB of tunnels.
            subprocess.run(curl + [f"https://127.0.0.1:{nginx_port}/"], capture_output=True)
            before = rss_kib(pid)
            started = time.monotonic()
            down = subprocess.run(curl + [f"https://127.0.0.1:{nginx_port}/big.bin"], capture_output=True)
            down_s = time.monotonic() - started
            check(down.returncode == 0 and hashlib.sha256(down.stdout).digest() == hashlib.sha256(blob).digest(),
                  f"50 MB down through the tunnel: curl {down.returncode}, {len(down.stdout)} bytes")
            started = time.monotonic()
            up = subprocess.run(curl + ["-H", "Expect:", "--data-binary", "@" + upload,
                                        f"https://127.0.0.1:{hash_origin.server_address[1]}/"], capture_output=True)
            up_s = time.monotonic() - started
            check(up.returncode == 0 and up.stdout.decode() == hashlib.sha256(blob[::-1]).hexdigest(),
                  f"50 MB up through the tunnel: curl {up.returncode}, {up.stdout[:80]!r}")
            growth = rss_kib(pid) - before
            print(f"tunnels: 50 MB down in {down_s:.2f}s, up in {up_s:.2f}s; engine RSS growth {growth} KiB")
            check(growth < 16 * 1024, f"engine RSS grew {growth} KiB over 100 MB of tunnels")

            # The 200 and the head's lines.
            s, head, rest = connect(proxy, f"127.0.0.1:{echo.getsockname()[1]}", early=b"early bytes")
            check(head.startswith("HTTP/1.1 200 Connection Established\r\n") and
                  "Proxy-Agent: Brantlow Ky Proxy Server" in head and "Proxy-Connection: keep-alive" in head, head)
            while len(rest) < len(b"early bytes"):
                piece = s.recv(65536)
                if not piece:
                    break
                rest += piece
            check(rest == b"early bytes", f"bytes sent with the CONNECT head are echoed: {rest!r}")
            s.sendall(b"and later ones")
            check(s.recv(65536) == b"and later ones", "bytes after the 200 are echoed")
            s.close()

            # A target that sends and closes first: every byte, then the end.
            s, head, rest = connect(proxy, f"127.0.0.1:{talker.getsockname()[1]}")
            started = time.monotonic()
            out, closed = read_until_close(s, started + 10)
            ended = time.monotonic() - started
            s.close()
            check(head.startswith("HTTP/1.1 200") and rest + out == bytes(range(256)) * 4096,
                  f"talker's 1 MiB delivered: {len(rest + out)} bytes")
            check(closed and ended < 5, f"tunnel ends after the target's close: {closed}, {ended:.2f}s")

            # Unreachable target: the 404 page, never a 200.
            s, head, rest = connect(proxy, f"127.0.0.1:{site['dead']}")
            out, closed = read_until_close(s, time.monotonic() + 5)
            s.close()
            check(head.startswith("HTTP/1.1 404 Server Not Found") and b"200 Connection" not in rest + out,
                  f"unreachable target: {head[:80]!r}")
            s, head, rest = connect(proxy, "no-such-host.invalid:443")
            s.close()
            check(head.startswith("HTTP/1.1 404"), f"unresolvable target: {head[:80]!r}")

            # Refused ports: not allowed, or the engine's own.
            for target in (f"127.0.0.1:{free_port()}", "127.0.0.1:22", f"127.0.0.1:{proxy}", f"localhost:{proxy}",
                           f"127.0.0.1:{site['admin'][0]}"):
                s, head, rest = connect(proxy, target)
                s.close()
                check(head.startswith("HTTP/1.1 403 Blocked"), f"CONNECT {target}: {head[:80]!r}")

            # An idle tunnel ends at the request time-out.
            s, head, rest = connect(proxy, f"127.0.0.1:{echo.getsockname()[1]}", timeout=15)
            started = time.monotonic()
            out, closed = read_until_close(s, started + 12)
            idle = time.monotonic() - started
            s.close()
            check(head.startswith("HTTP/1.1 200") and closed and 4 <= idle < 9,
                  f"idle tunnel closed after {idle:.1f}s ({closed})")
    finally:
        hash_origin.shutdown()
        echo.close()
        talker.close()
        stop_peer(nginx)

finish()
