"""A small HTTP/1.1 back end for the reverse-proxy scenarios, on loopback.

    python3 echo_backend.py PORT NAME

Every answer carries "X-Backend: NAME". Paths:
  /echo...      JSON: request line, header lines, body length and SHA-256,
                the peer's port (one per connection)
  /chunked      a chunked answer of 5 pieces ("piece 0" ...)
  /big?n=N      N bytes of text (keep-alive, with Content-Length)
  /html?n=N     an HTML page of about N bytes
  /cookie       sets a cookie of its own
  /redirect     302 to http://127.0.0.1:PORT/elsewhere
  /slow         answers after 1.5 s
  /never        never answers
  /reset        reads the request, sends half a body, then resets
  /garbage      answers bytes that are no HTTP at all
  /slowupload   reads the request body slowly (for flow-control checks)
Prints "ready" once it listens.
"""
import hashlib
import json
import socket
import struct
import sys
import threading
import time


def read_head(conn, buf):
    while b"\r\n\r\n" not in buf:
        data = conn.recv(65536)
        if not data:
            return None, buf
        buf += data
    head, rest = buf.split(b"\r\n\r\n", 1)
    return head.decode("latin-1"), rest


def send_answer(conn, status, body, headers=(), name="", close=False):
    # A Server line and a Connection line of its own: the proxy replaces the
    # one and drops the other.
    lines = [f"HTTP/1.1 {status}", "Server: echo-backend", f"X-Backend: {name}", f"Content-Length: {len(body)}"]
    lines += list(headers)
    lines.append("Connection: close" if close else "Connection: keep-alive")
    conn.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body)


def serve(conn, name, port):
    buf = b""
    try:
        while True:
            head, buf = read_head(conn, buf)
            if head is None:
                return
            lines = head.split("\r\n")
            request_line, header_lines = lines[0], lines[1:]
            method, target, version = request_line.split(" ", 2)
            headers = {}
            for line in header_lines:
                key, _, value = line.partition(":")
                headers[key.strip().lower()] = value.strip()
            length = int(headers.get("content-length", "0") or 0)
            digest = hashlib.sha256()
            got = 0
            slow = target.startswith("/slowupload")
            while got < length:
                if buf:
                    piece, buf = buf[:length - got], buf[length - got:]
                else:
                    piece = conn.recv(min(65536, length - got) if not slow else 4096)
                    if not piece:
                        return
                    if slow:
                        time.sleep(0.002)
                digest.update(piece)
                got += len(piece)
            close = headers.get("connection", "").lower() == "close" or version == "HTTP/1.0"
            path = target.split("?", 1)[0]
            query = target.split("?", 1)[1] if "?" in target else ""
            params = dict(p.partition("=")[::2] for p in query.split("&") if p)
            if path == "/chunked":
                out = [f"HTTP/1.1 200 OK", f"X-Backend: {name}", "Content-Type: text/plain",
                       "Transfer-Encoding: chunked"]
                data = ("\r\n".join(out) + "\r\n\r\n").encode()
                for i in range(5):
                    piece = f"piece {i}\n".encode()
                    data += b"%x\r\n%s\r\n" % (len(piece), piece)
                data += b"0\r\n\r\n"
                conn.sendall(data)
            elif path == "/big":
                n = int(params.get("n", "1024"))
                body = (b"0123456789abcdef" * (n // 16 + 1))[:n]
                send_answer(conn, "200 OK", body, ["Content-Type: application/octet-stream"], name, close)
            elif path == "/html":
                n = int(params.get("n", "4096"))
                body = b"<html><body>" + (b"<p>hello reverse proxy</p>\n" * (n // 27 + 1))[:n] + b"</body></html>"
                send_answer(conn, "200 OK", body, ["Content-Type: text/html"], name, close)
            elif path == "/cookie":
                send_answer(conn, "200 OK", b"cookie", ["Set-Cookie: own=1; Path=/"], name, close)
            elif path == "/redirect":
                send_answer(conn, "302 Found", b"", [f"Location: http://127.0.0.1:{port}/elsewhere"], name, close)
            elif path == "/slow":
                time.sleep(1.5)
                send_answer(conn, "200 OK", b"slow", [], name, close)
            elif path == "/never":
                time.sleep(60)
                return
            elif path == "/reset":
                conn.sendall(f"HTTP/1.1 200 OK\r\nX-Backend: {name}\r\nContent-Length: 100000\r\n\r\n".encode()
                             + b"x" * 1000)
                time.sleep(0.1)
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                conn.close()
                return
            elif path == "/garbage":
                conn.sendall(b"\x00\x01garbage that is no HTTP\r\n\r\n")
                time.sleep(0.2)
                conn.close()
                return
            else:
                answer = {"request_line": request_line, "headers": header_lines, "body_length": got,
                          "body_sha256": digest.hexdigest(), "backend": name, "peer_port": conn.getpeername()[1]}
                # It tells one request apart from the next: never a cached answer.
                send_answer(conn, "200 OK", json.dumps(answer).encode(),
                            ["Content-Type: application/json", "Cache-Control: no-store"], name, close)
            if close:
                return
    except (ConnectionError, OSError):
        return
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    port = int(sys.argv[1])
    name = sys.argv[2] if len(sys.argv) > 2 else "backend"
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(128)
    print("ready", flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, name, port), daemon=True).start()


if __name__ == "__main__":
    main()
