"""Sends a fixed number of GET requests over a few keep-alive connections
and reads every answer whole (Content-Length bodies): a bounded, repeatable
load for counting the work per request. Arguments: host port target
requests connections host-header [body-bytes: POSTs with a body of that
many bytes instead]."""
import socket
import sys
import threading


def read_answer(sock, pending):
    while b"\r\n\r\n" not in pending:
        piece = sock.recv(65536)
        if not piece:
            raise ConnectionError("closed before the head")
        pending += piece
    head, _, rest = pending.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(rest) < length:
        piece = sock.recv(65536)
        if not piece:
            raise ConnectionError("closed in the body")
        rest += piece
    if not head.startswith(b"HTTP/1.1 200"):
        raise ValueError(head[:80])
    return rest[length:]


def worker(host, port, request, count, failures):
    try:
        with socket.create_connection((host, port), timeout=30) as sock:
            pending = b""
            for _ in range(count):
                sock.sendall(request)
                pending = read_answer(sock, pending)
    except Exception as error:  # reported, the caller exits non-zero
        failures.append(repr(error))


def main():
    host, port, target, total, connections, host_header = sys.argv[1:7]
    total, connections = int(total), int(connections)
    request = f"GET {target} HTTP/1.1\r\nHost: {host_header}\r\n\r\n".encode()
    if len(sys.argv) > 7:
        body = b"p" * int(sys.argv[7])
        request = (f"POST {target} HTTP/1.1\r\nHost: {host_header}\r\nContent-Type: application/octet-stream\r\n"
                   f"Content-Length: {len(body)}\r\n\r\n").encode() + body
    failures = []
    threads = [threading.Thread(target=worker, args=(host, int(port), request,
                                                     total // connections + (i < total % connections), failures))
               for i in range(connections)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if failures:
        print("failed: " + "; ".join(failures[:3]), file=sys.stderr)
        sys.exit(1)


main()
