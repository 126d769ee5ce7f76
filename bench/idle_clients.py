"""Opens COUNT keep-alive clients to host:port, each sends one GET of
TARGET and reads its answer whole (Content-Length body), then stays idle.
Prints "ready <clients>" once all are idle; at a line on stdin closes them
all and prints "closed". Arguments: host port target count."""
import selectors
import socket
import sys

IN_FLIGHT = 64  # connections being opened or answered at once


def main():
    host, port, target, count = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
    request = f"GET {target} HTTP/1.1\r\nHost: {host}:{port}\r\nConnection: keep-alive\r\n\r\n".encode()
    selector = selectors.DefaultSelector()
    idle, started, failed = [], 0, 0
    state = {}
    reasons = {}

    def fail(sock, reason):
        nonlocal failed
        selector.unregister(sock)
        del state[sock]
        sock.close()
        failed += 1
        reasons[reason] = reasons.get(reason, 0) + 1

    def start():
        nonlocal started
        sock = socket.socket()
        sock.setblocking(False)
        sock.connect_ex((host, port))
        state[sock] = [b"", False]
        selector.register(sock, selectors.EVENT_WRITE)
        started += 1

    while len(idle) + failed < count:
        while started < count and len(state) < IN_FLIGHT:
            start()
        for key, events in selector.select(timeout=30):
            sock = key.fileobj
            data = state[sock]
            if events & selectors.EVENT_WRITE and not data[1]:
                try:
                    sock.send(request)
                except OSError as error:
                    fail(sock, f"send: {error.strerror}")
                    continue
                data[1] = True
                selector.modify(sock, selectors.EVENT_READ)
                continue
            try:
                piece = sock.recv(65536)
            except OSError as error:
                fail(sock, f"receive: {error.strerror}")
                continue
            if not piece:
                fail(sock, "closed before the answer")
                continue
            data[0] += piece
            head, sep, body = data[0].partition(b"\r\n\r\n")
            if not sep:
                continue
            length = 0
            for line in head.split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value)
            if len(body) < length:
                continue
            if head.startswith(b"HTTP/1.1 200"):
                selector.unregister(sock)
                del state[sock]
                idle.append(sock)
            else:
                fail(sock, head.split(b"\r\n", 1)[0].decode("latin-1"))
    for reason, times in sorted(reasons.items()):
        print(f"{times} clients failed: {reason}", file=sys.stderr)
    print(f"ready {len(idle)} {failed}", flush=True)
    sys.stdin.readline()
    for sock in idle:
        sock.close()
    print("closed", flush=True)


main()
