"""An HTTP/1.1 origin for the response-cache scenarios, on loopback.

    python3 cache_origin.py PORT

Any path answers a body of `n` bytes (default 1000) whose bytes depend on
the path, shaped by the query:
  cc=TEXT        a Cache-Control line          expires=SECONDS  an Expires line, from now
  vary=NAME      a Vary line                   cookie=1         a Set-Cookie line
  status=CODE    that status (200 default)     gzip=1           the body gzip-coded
  corrupt=1      with gzip: a body that is no gzip stream
  chunked=1      the body chunked (chunk=SIZE bytes a chunk, 300 default)
  chunked=range  as chunked=1, for requests with a Range line only
  lie=short      with chunked: a 206 of a range that starts after the first
                 byte sends 100 bytes fewer than its Content-Range names;
                 lie=long: 100 bytes more
  cut=1          half the body, then close (chunked: half the chunks, no
                 last chunk)
  cut=first      as cut=1, for requests without a Range line only
  type=TYPE      that Content-Type (text/plain default)
  first=NAME     the header line NAME first, before Server
  pragma=TEXT    a Pragma line                age=SECONDS      an Age line
  date=SECONDS   the Date line that far from now (the origin's clock ahead)
  expires_form=  utc, spaces or dots: the Expires date written with "UTC",
                 two blanks after the weekday, or dots in the time
  body=seq       the target's request count is the version word (no ETag)
  grow=1         the body longer by the target's request count
  user=1         the request's Cookie or Authorization is the version word
  fail=N         every request after the N-th to the target answers 503
  lm=0           no Last-Modified (default: a fixed date)
  v=TEXT         a version word in the body (the path's bytes change with it)
  etag=TEXT      an ETag line; etag=seq: the target's request count is the
                 tag and the version word, a new entity at every request
  ifrange=0      the If-Range line is ignored
A Range line of one "a-" or "a-b" range is answered 206 from the same body,
unless an If-Range line names another entity (then the whole is sent).
GET /__hits answers, as text, one line per request the origin got: the
method, the target, the Range value and the Host value; /__reset forgets
them. A connection that opens with a TLS handshake (an https URL sent to
this plain port) is closed at once.
Prints "ready" once it listens.
"""
import email.utils
import gzip
import hashlib
import socket
import sys
import threading
import time

LAST_MODIFIED = "Mon, 07 Dec 2026 10:00:00 GMT"
hits = []
counts = {}
lock = threading.Lock()


def body_of(path, n, version):
    seed = hashlib.sha256((path + version).encode()).digest()
    return (seed * (n // len(seed) + 1))[:n]


def serve(conn):
    buf = b""
    try:
        while True:
            while b"\r\n\r\n" not in buf:
                data = conn.recv(65536)
                if not data or (not buf and data.startswith(b"\x16")):
                    return
                buf += data
            head, buf = buf.split(b"\r\n\r\n", 1)
            lines = head.decode("latin-1").split("\r\n")
            method, target, _ = lines[0].split(" ", 2)
            headers = {}
            for line in lines[1:]:
                key, _, value = line.partition(":")
                headers[key.strip().lower()] = value.strip()
            length = int(headers.get("content-length", "0") or 0)
            while len(buf) < length:
                data = conn.recv(65536)
                if not data:
                    return
                buf += data
            buf = buf[length:]
            path, _, query = target.partition("?")
            if path == "/__hits":
                with lock:
                    text = "".join(hits).encode()
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n%s" % (len(text), text))
                continue
            if path == "/__reset":
                with lock:
                    hits.clear()
                    counts.clear()
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
                continue
            with lock:
                hits.append(f"{method} {target} {headers.get('range', '-')} {headers.get('host', '-')}\n")
                counts[target] = counts.get(target, 0) + 1
                count = counts[target]
            params = dict(p.partition("=")[::2] for p in query.split("&") if p)
            etag = params.get("etag")
            if etag == "seq":
                etag = params["v"] = str(count)
            if params.get("body") == "seq":
                params["v"] = str(count)
            if params.get("user") == "1":
                params["v"] = headers.get("cookie", "") + headers.get("authorization", "")
            if "fail" in params and count > int(params["fail"]):
                conn.sendall(b"HTTP/1.1 503 X\r\nCache-Control: no-store\r\nContent-Length: 4\r\n\r\nfail")
                continue
            n = int(params.get("n", "1000")) + (count if params.get("grow") == "1" else 0)
            status = params.get("status", "200")
            # A large plain body is sent from one repeated block: building
            # it whole takes seconds on a loaded machine.
            stream = n > (4 << 20) and status == "200" and not headers.get("range") and not any(
                params.get(name) for name in ("gzip", "chunked", "cut"))
            body = b"" if stream else body_of(path, n, params.get("v", ""))
            out = [f"HTTP/1.1 {status} X", "Server: cache-origin",
                   "Content-Type: " + params.get("type", "text/plain").replace("%2F", "/"),
                   "Date: " + email.utils.formatdate(time.time() + int(params.get("date", "0")), usegmt=True)]
            if params.get("lm", "1") != "0":
                out.append("Last-Modified: " + LAST_MODIFIED)
            if etag:
                out.append(f'ETag: "{etag}"')
            if "cc" in params:
                out.append("Cache-Control: " + params["cc"].replace("%20", " ").replace("%2C", ","))
            if "expires" in params:
                expires = email.utils.formatdate(time.time() + int(params["expires"]), usegmt=True)
                form = params.get("expires_form")
                if form == "utc":
                    expires = expires.replace("GMT", "UTC")
                elif form == "spaces":
                    expires = expires.replace(", ", ",  ")
                elif form == "dots":
                    expires = expires[:-12] + expires[-12:].replace(":", ".")
                out.append("Expires: " + expires)
            if "pragma" in params:
                out.append("Pragma: " + params["pragma"])
            if "age" in params:
                out.append("Age: " + params["age"])
            if "vary" in params:
                out.append("Vary: " + params["vary"])
            if params.get("cookie") == "1":
                out.append("Set-Cookie: origin=1")
            rng = headers.get("range", "")
            if_range = headers.get("if-range")
            if if_range and params.get("ifrange") != "0" and if_range not in (f'"{etag}"', LAST_MODIFIED):
                rng = ""  # another entity: the whole of this one
            if status == "200" and rng.startswith("bytes=") and "," not in rng and params.get("gzip") != "1":
                first, _, last = rng[6:].partition("-")
                if first:
                    first = int(first)
                    last = min(int(last), len(body) - 1) if last else len(body) - 1
                    out[0] = "HTTP/1.1 206 Partial Content"
                    out.append(f"Content-Range: bytes {first}-{last}/{len(body)}")
                    body = body[first:last + 1]
                    if params.get("lie") == "short" and first > 0:
                        body = body[:-100]
                    elif params.get("lie") == "long" and first > 0:
                        body += b"x" * 100
            if params.get("gzip") == "1":
                body = b"\x1f\x8b not gzip at all" if params.get("corrupt") == "1" else gzip.compress(body)
                out.append("Content-Encoding: gzip")
            if status in ("304", "204"):
                body = b""
            if "first" in params:
                named = [line for line in out[1:] if line.split(":")[0].lower() == params["first"].lower()]
                out = out[:1] + named + [line for line in out[1:] if line not in named]
            if method == "HEAD":
                out.append(f"Content-Length: {n if stream else len(body)}")
                conn.sendall(("\r\n".join(out) + "\r\n\r\n").encode())
                continue
            if params.get("chunked") == "1" or (params.get("chunked") == "range" and "range" in headers):
                out.append("Transfer-Encoding: chunked")
                step = int(params.get("chunk", "300"))
                pieces = [("\r\n".join(out) + "\r\n\r\n").encode()]
                for i in range(0, len(body), step):
                    pieces.append(b"%x\r\n%s\r\n" % (len(body[i:i + step]), body[i:i + step]))
                if params.get("cut") == "1":
                    conn.sendall(b"".join(pieces[:len(pieces) // 2 + 1]))
                    time.sleep(0.2)
                    return
                conn.sendall(b"".join(pieces) + b"0\r\n\r\n")
                continue
            out.append(f"Content-Length: {n if stream else len(body)}")
            data = ("\r\n".join(out) + "\r\n\r\n").encode()
            if stream:
                block = body_of(path, 1 << 20, params.get("v", ""))  # whole seeds: the body repeats it
                conn.sendall(data)
                for _ in range(n // len(block)):
                    conn.sendall(block)
                conn.sendall(block[:n % len(block)])
                continue
            if params.get("cut") == "1" or (params.get("cut") == "first" and "range" not in headers):
                conn.sendall(data + body[:len(body) // 2])
                time.sleep(0.2)
                return
            conn.sendall(data + body)
    except (ConnectionError, OSError):
        return
    finally:
        conn.close()


def start(port):
    """This origin as a process of its own on `port`, once it listens."""
    import subprocess
    proc = subprocess.Popen([sys.executable, __file__, str(port)], stdout=subprocess.PIPE, text=True)
    proc.stdout.readline()  # "ready"
    return proc


def main():
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", int(sys.argv[1])))
    listener.listen(128)
    print("ready", flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
