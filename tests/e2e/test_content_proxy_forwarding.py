"""What a content proxy passes on and what it keeps: the origin sees none of
the proxy's own lines and no user information from the URI, the client
sees the Via line, and a request in origin form goes to the host its Host
line names."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish, raw_exchange  # noqa: E402
from cp_setup import content_proxy, curl, parts  # noqa: E402

with content_proxy() as site:
    proxy, echo = site["proxy"], site["echo"]

    code, out = curl(proxy, "-H", "Proxy-Connection: keep-alive", "-H", "Proxy-Authorization: Basic eDp5",
                     f"http://127.0.0.1:{echo}/echo?x=1")
    head, body = parts(out)
    check(code == 0 and head.startswith("HTTP/1.1 200 "), f"GET: {code} {head!r}")
    check("\r\nVia: Brantlow Ky Proxy Server 3.0.1R" in head, f"GET Via line: {head!r}")
    names = [line.split(":", 1)[0].lower() for line in json.loads(body)["headers"]]
    check("proxy-connection" not in names and "proxy-authorization" not in names,
          f"proxy lines reached the origin: {body!r}")

    # User information in the absolute URI is not passed on.
    data, closed = raw_exchange(proxy, f"GET http://user:secret@127.0.0.1:{echo}/echo HTTP/1.1\r\nHost: x\r\n"
                                f"Connection: close\r\n\r\n".encode())
    check(data.startswith(b"HTTP/1.1 200 ") and b"secret" not in data and b"Authorization" not in data and
          f"Host: 127.0.0.1:{echo}".encode() in data, f"user information: {data[:400]!r}")

    # A request in origin form goes to the host its Host header names.
    data, closed = raw_exchange(proxy, f"GET /echo?o=1 HTTP/1.1\r\nHost: 127.0.0.1:{echo}\r\nConnection: close"
                                f"\r\n\r\n".encode())
    check(data.startswith(b"HTTP/1.1 200") and b"GET /echo?o=1 HTTP/1.1" in data, f"origin form: {data[:300]!r}")

finish()
