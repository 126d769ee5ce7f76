#!/usr/bin/env python3
"""Scripted HTTP/1.1 origin for the HTTP client tests (loopback only).

Prints "PORT <n>" once listening. Paths choose the behaviour:
  /len?size=N       Content-Length answer of N pattern bytes, keep-alive
  /chunked?n=K      chunked answer of K chunks (chunk i holds i+1 times "chunk<i>;")
  /slow?n=K&ms=M    chunked answer, one chunk every M ms
  /close            HTTP/1.1 answer without length, ended by closing
  /reset            announces 100000 bytes, sends 1000, then resets
  /malformed        a status line that is not HTTP
  /badchunk         a chunked answer with a broken size line
  /nohead           reads the request, never answers
  /hold             sends the head (Content-Length 10) and no body
  /headers          the request head as received (with its blank line and
                    body when it has one), as body
  /echo             the request body (Content-Length or chunked) as body
  /conns            how many connections this peer has accepted
  /local            the address the connection reached (with --also)
  /interim          a 100 Continue head, then the answer
  /extra            answer followed by stray bytes on the connection
  /once             a keep-alive answer, then the connection is closed 200 ms later
A request with "Connection: close" has its connection closed after its answer.
"--also ADDRESS" listens on ADDRESS too, on the same port.
"""
import re
import socket
import sys
import threading
import time

connections = 0
lock = threading.Lock()


def read_head(conn, buf):
    while b"\r\n\r\n" not in buf:
        data = conn.recv(65536)
        if not data:
            return None, buf
        buf += data
    head, _, rest = buf.partition(b"\r\n\r\n")
    return head.decode("latin-1"), rest


def read_body(conn, head, rest):
    lines = head.split("\r\n")[1:]
    headers = {}
    for line in lines:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    if "content-length" in headers:
        n = int(headers["content-length"])
        while len(rest) < n:
            data = conn.recv(65536)
            if not data:
                break
            rest += data
        return rest[:n], rest[n:]
    if headers.get("transfer-encoding", "").lower() == "chunked":
        body = b""
        while True:
            while b"\r\n" not in rest:
                rest += conn.recv(65536)
            size_line, _, rest = rest.partition(b"\r\n")
            size = int(size_line.split(b";")[0], 16)
            if size == 0:
                while b"\r\n" not in rest:
                    rest += conn.recv(65536)
                _, _, rest = rest.partition(b"\r\n")
                return body, rest
            while len(rest) < size + 2:
                rest += conn.recv(65536)
            body += rest[:size]
            rest = rest[size + 2:]
    return b"", rest


def answer(conn, body, extra=""):
    conn.sendall(("HTTP/1.1 200 OK\r\nContent-Length: %d\r\nContent-Type: text/plain\r\n%s\r\n"
                  % (len(body), extra)).encode() + body)


def chunk(data):
    return b"%x\r\n" % len(data) + data + b"\r\n"


def serve(conn):
    global connections
    with lock:
        connections += 1
    buf = b""
    try:
        while True:
            head, rest = read_head(conn, buf)
            if head is None:
                return
            body, buf = read_body(conn, head, rest)
            target = head.split(" ")[1] if " " in head else "/"
            if target.startswith("http://"):
                target = "/" + target.split("/", 3)[3] if target.count("/") >= 3 else "/"
            path, _, query = target.partition("?")
            args = dict(p.split("=", 1) for p in query.split("&") if "=" in p)
            if path == "/len":
                size = int(args.get("size", "10"))
                answer(conn, (b"0123456789" * (size // 10 + 1))[:size])
            elif path in ("/chunked", "/slow"):
                n = int(args.get("n", "3"))
                ms = int(args.get("ms", "0"))
                conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-Test: 1\r\n\r\n")
                for i in range(n):
                    conn.sendall(chunk(("chunk%d;" % i).encode() * (i + 1)))
                    if ms:
                        time.sleep(ms / 1000.0)
                conn.sendall(b"0\r\nX-Trailer: t\r\n\r\n")
            elif path == "/close":
                conn.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil close body")
                return
            elif path == "/reset":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + b"x" * 1000)
                time.sleep(0.1)
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
                return
            elif path == "/malformed":
                conn.sendall(b"HTTX/1.1 2OO Fine\r\nContent-Length: 2\r\n\r\nok")
                return
            elif path == "/badchunk":
                conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz\r\n")
                time.sleep(0.5)
                return
            elif path == "/nohead":
                time.sleep(30)
                return
            elif path == "/hold":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n")
                time.sleep(30)
                return
            elif path == "/headers":
                answer(conn, head.encode("latin-1") + (b"\r\n\r\n" + body if body else b""))
            elif path == "/echo":
                answer(conn, body)
            elif path == "/local":
                answer(conn, conn.getsockname()[0].encode())
            elif path == "/conns":
                with lock:
                    answer(conn, str(connections).encode())
            elif path == "/once":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nonce")
                time.sleep(0.2)
                return
            elif path == "/interim":
                conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
                answer(conn, b"after interim")
            elif path == "/extra":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbodystray")
            else:
                conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            # A request that asked to close: the server closes after the answer.
            if re.search(r"\r\nconnection:[ \t]*close", head, re.I):
                return
    except OSError:
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    family = socket.AF_INET6 if "--ipv6" in sys.argv else socket.AF_INET
    server = socket.socket(family, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("::1" if family == socket.AF_INET6 else "127.0.0.1", 0))
    server.listen(16)
    listeners = [server]
    if "--also" in sys.argv:
        also = socket.socket(family, socket.SOCK_STREAM)
        also.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        also.bind((sys.argv[sys.argv.index("--also") + 1], server.getsockname()[1]))
        also.listen(16)
        listeners.append(also)
    print("PORT %d" % server.getsockname()[1], flush=True)
    for listener in listeners[1:]:
        threading.Thread(target=accept, args=(listener,), daemon=True).start()
    accept(server)


def accept(server):
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
