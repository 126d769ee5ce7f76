#!/usr/bin/env python3
"""Tiny HTTP proxy for the HTTP client tests (loopback only): CONNECT tunnels
and absolute-URI requests. Forwarded requests get "X-Proxied: 1"; with
--auth USER:PASS a request without that Basic Proxy-Authorization gets 407.
Prints "PORT <n>" once listening."""
import base64
import socket
import sys
import threading


def pipe(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    finally:
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def split_host_port(text, default):
    if text.startswith("["):
        host, _, rest = text[1:].partition("]")
        return host, int(rest[1:]) if rest.startswith(":") else default
    host, _, port = text.partition(":")
    return host, int(port) if port else default


def serve(conn, auth):
    buf = b""
    while b"\r\n\r\n" not in buf:
        data = conn.recv(65536)
        if not data:
            conn.close()
            return
        buf += data
    head, _, rest = buf.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    method, target, version = lines[0].split(" ")
    if auth:
        want = "Basic " + base64.b64encode(auth.encode()).decode()
        given = [l.split(":", 1)[1].strip() for l in lines[1:] if l.lower().startswith("proxy-authorization:")]
        if given != [want]:
            conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n")
            conn.close()
            return
    if method == "CONNECT":
        host, port = split_host_port(target, 443)
        upstream = socket.create_connection((host, port))
        conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        if rest:
            upstream.sendall(rest)
    else:
        assert target.startswith("http://")
        authority, _, path = target[7:].partition("/")
        host, port = split_host_port(authority, 80)
        upstream = socket.create_connection((host, port))
        kept = [l for l in lines[1:] if not l.lower().startswith("proxy-authorization:")]
        upstream.sendall(("%s /%s %s\r\n" % (method, path, version)).encode()
                         + "".join(l + "\r\n" for l in kept).encode() + b"X-Proxied: 1\r\n\r\n" + rest)
    threading.Thread(target=pipe, args=(upstream, conn), daemon=True).start()
    pipe(conn, upstream)


def main():
    auth = sys.argv[sys.argv.index("--auth") + 1] if "--auth" in sys.argv else None
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    print("PORT %d" % server.getsockname()[1], flush=True)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn, auth), daemon=True).start()


if __name__ == "__main__":
    main()
