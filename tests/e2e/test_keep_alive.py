"""Client connections through a site and a content proxy alike: an HTTP/1.1
client's requests share one connection, pipelined requests are answered in
order, an HTTP/1.0 client's connection closes after its answer unless it
asks to keep it."""
import json
import os
import socket
import sys

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish, raw_exchange, split_answers  # noqa: E402
from listeners import both  # noqa: E402

with both() as listeners:
    for listener in listeners:
        # Keep-alive: two requests, one connection.
        code, out = listener.curl("-o", "/dev/null", "-o", "/dev/null", "-w", "%{num_connects}\n",
                                  listener.url("/echo"), listener.url("/echo"))
        check(out.split() == [b"1", b"0"], f"{listener}: keep-alive reuse: {out!r}")

        # HTTP/1.0 without keep-alive: answered, then closed.
        data, closed = raw_exchange(listener.port, listener.request(b"GET", b"/echo", version=b"HTTP/1.0"))
        check(data.startswith(b"HTTP/1.0 200") and closed and b"Connection: close" in data,
              f"{listener}: HTTP/1.0: {data[:200]!r}")

        # An HTTP/1.0 client with keep-alive asked keeps its connection.
        with socket.create_connection(("127.0.0.1", listener.port), timeout=10) as s:
            s.sendall(listener.request(b"GET", b"/big?n=10", listener.keep_alive + b"\r\n", b"HTTP/1.0"))
            first = b""
            while b"0123456789" not in first:
                first += s.recv(4096)
            s.sendall(listener.request(b"GET", b"/big?n=12", version=b"HTTP/1.0"))
            second = b""
            while True:
                piece = s.recv(4096)
                if not piece:
                    break
                second += piece
        check(b"Connection: keep-alive" in first and second.startswith(b"HTTP/1.0 200") and
              second.endswith(b"0123456789ab"), f"{listener}: HTTP/1.0 keep-alive: {first!r} {second!r}")

        # Pipelined requests in one packet are answered in order.
        data, closed = raw_exchange(listener.port, listener.request(b"GET", b"/echo?p=1") +
                                    listener.request(b"GET", b"/big?n=100") +
                                    listener.request(b"GET", b"/echo?p=3", b"Connection: close\r\n"))
        answers = split_answers(data)
        lines = [json.loads(answers[i][1])["request_line"] for i in (0, 2)] if len(answers) == 3 else []
        check(lines == ["GET /echo?p=1 HTTP/1.1", "GET /echo?p=3 HTTP/1.1"] and len(answers[1][1]) == 100
              and closed, f"{listener}: pipelining: {data[:600]!r}")

finish()
