"""A back end's chunked answer through a site and a content proxy alike:
re-chunked for an HTTP/1.1 client; for an HTTP/1.0 client, with or without
keep-alive asked, sent without length and ended by the close."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish, raw_exchange, split_answers  # noqa: E402
from listeners import both  # noqa: E402

PIECES = b"".join(b"piece %d\n" % i for i in range(5))

with both() as listeners:
    for listener in listeners:
        data, closed = raw_exchange(listener.port, listener.request(b"GET", b"/chunked", b"Connection: close\r\n"))
        answers = split_answers(data)
        check(answers and "Transfer-Encoding: chunked" in answers[0][0] and answers[0][1] == PIECES,
              f"{listener}: chunked to 1.1: {data!r}")
        for asked in (b"", listener.keep_alive + b"\r\n"):
            data, closed = raw_exchange(listener.port, listener.request(b"GET", b"/chunked", asked, b"HTTP/1.0"))
            head, _, body = data.partition(b"\r\n\r\n")
            check(head.startswith(b"HTTP/1.0 200") and b"chunked" not in head.lower() and
                  b"Content-Length" not in head and b"Connection: close" in head and body == PIECES and closed,
                  f"{listener}: chunked to 1.0 {asked!r}: {data!r}")

finish()
