"""GET, HEAD, POST, PUT and an unknown method, alike through a site and a
content proxy: the back end sees the client's method and path in origin
form with its own host in Host, a body arrives whole, HEAD gets the header
only, and an unknown method gets the 501 page without reaching the back
end."""
import hashlib
import json
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish, raw_exchange, split_answers  # noqa: E402
from listeners import both  # noqa: E402

with both() as listeners:
    for listener in listeners:
        folder = listener.setup["data"]

        # GET: the client's method and path, the back end's host and port.
        code, out = listener.curl(listener.url("/echo?x=1"))
        echo = json.loads(out)
        check(echo["request_line"] == "GET /echo?x=1 HTTP/1.1", f"{listener}: GET line: {echo}")
        hosts = [h for h in echo["headers"] if h.lower().startswith("host:")]
        check(hosts == [f"Host: 127.0.0.1:{listener.backend_port}"], f"{listener}: Host towards the back end: {hosts}")

        # HEAD: the header only, with the back end's length.
        code, out = listener.curl("-i", "-I", listener.url("/big?n=5000"))
        check(b" 200 " in out and out.endswith(b"\r\n\r\n") and b"Content-Length: 5000" in out,
              f"{listener}: HEAD: {out!r}")

        # POST: a form and 100 kB of random bytes arrive whole; PUT keeps its method.
        code, out = listener.curl("--data-binary", "hello=world", listener.url("/echo"))
        answer = json.loads(out)
        check(answer["request_line"] == "POST /echo HTTP/1.1" and answer["body_length"] == 11 and
              answer["body_sha256"] == hashlib.sha256(b"hello=world").hexdigest(), f"{listener}: POST: {answer}")
        payload = os.urandom(100000)
        with open(os.path.join(folder, "payload.bin"), "wb") as f:
            f.write(payload)
        code, out = listener.curl("--data-binary", "@" + os.path.join(folder, "payload.bin"), listener.url("/echo"))
        echo = json.loads(out)
        check(echo["request_line"].startswith("POST /echo ") and
              echo["body_sha256"] == hashlib.sha256(payload).hexdigest(), f"{listener}: 100 kB POST: {echo}")
        code, out = listener.curl("-X", "PUT", "--data-binary", "abc", listener.url("/echo"))
        check(json.loads(out)["request_line"].startswith("PUT /echo "), f"{listener}: PUT keeps its method: {out!r}")

        # Unknown method: 501 with the built-in page of 1025 bytes.
        data, closed = raw_exchange(listener.port, listener.request(b"FROB", b"/echo", b"Connection: close\r\n"))
        answers = split_answers(data)
        check(data.startswith(b"HTTP/1.1 501 Not Implemented") and answers and len(answers[0][1]) == 1025
              and b"X-Backend" not in data, f"{listener}: 501: {data[:200]!r} {len(answers[0][1]) if answers else 0}")

finish()
