#!/usr/bin/env python3
"""Tiny SOCKS server for the HTTP client tests (loopback only): SOCKS 5
(no authentication, or user name and password with --auth USER:PASS),
SOCKS 4 and 4A, CONNECT only. Each target it connects to is appended to the
file given with --log. Prints "PORT <n>" once listening."""
import ipaddress
import socket
import struct
import sys
import threading


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        more = conn.recv(n - len(data))
        if not more:
            raise OSError("closed")
        data += more
    return data


def recv_until_nul(conn):
    data = b""
    while True:
        c = recv_exact(conn, 1)
        if c == b"\0":
            return data
        data += c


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


def serve(conn, auth, log):
    try:
        version = recv_exact(conn, 1)[0]
        if version == 5:
            methods = recv_exact(conn, recv_exact(conn, 1)[0])
            if auth:
                if 2 not in methods:
                    conn.sendall(b"\x05\xff")
                    return
                conn.sendall(b"\x05\x02")
                recv_exact(conn, 1)
                user = recv_exact(conn, recv_exact(conn, 1)[0]).decode()
                password = recv_exact(conn, recv_exact(conn, 1)[0]).decode()
                ok = user + ":" + password == auth
                conn.sendall(b"\x01\x00" if ok else b"\x01\x01")
                if not ok:
                    return
            else:
                conn.sendall(b"\x05\x00")
            _, cmd, _, atyp = recv_exact(conn, 4)
            if atyp == 1:
                host = str(ipaddress.IPv4Address(recv_exact(conn, 4)))
            elif atyp == 3:
                host = recv_exact(conn, recv_exact(conn, 1)[0]).decode()
            else:
                host = str(ipaddress.IPv6Address(recv_exact(conn, 16)))
            port = struct.unpack(">H", recv_exact(conn, 2))[0]
            try:
                upstream = socket.create_connection((host, port))
            except OSError:
                conn.sendall(b"\x05\x05\x00\x01\0\0\0\0\0\0")
                return
            conn.sendall(b"\x05\x00\x00\x01\x7f\x00\x00\x01" + struct.pack(">H", port))
            level = "5"
        else:
            cmd = recv_exact(conn, 1)[0]
            port = struct.unpack(">H", recv_exact(conn, 2))[0]
            ip = recv_exact(conn, 4)
            recv_until_nul(conn)
            if ip[:3] == b"\0\0\0" and ip[3] != 0:
                host = recv_until_nul(conn).decode()
                level = "4A"
            else:
                host = str(ipaddress.IPv4Address(ip))
                level = "4"
            try:
                upstream = socket.create_connection((host, port))
            except OSError:
                conn.sendall(b"\x00\x5b" + b"\0" * 6)
                return
            conn.sendall(b"\x00\x5a" + b"\0" * 6)
        if log:
            with open(log, "a") as f:
                f.write("%s %s %d\n" % (level, host, port))
        threading.Thread(target=pipe, args=(upstream, conn), daemon=True).start()
        pipe(conn, upstream)
    except OSError:
        pass
    finally:
        conn.close()


def main():
    auth = sys.argv[sys.argv.index("--auth") + 1] if "--auth" in sys.argv else None
    log = sys.argv[sys.argv.index("--log") + 1] if "--log" in sys.argv else None
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    print("PORT %d" % server.getsockname()[1], flush=True)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn, auth, log), daemon=True).start()


if __name__ == "__main__":
    main()
