"""A client header whose name spells, with "_" for "-", one that the proxy
sets or removes on the way to a server is removed too: servers that read
"_" and "-" alike (CGI, WSGI, PHP; nginx with underscores_in_headers on,
here) would take it for the proxy's own.

- A site's plain listener in front of nginx: a client's Front_End_Https
  never tells the back end the client is on HTTPS, and its X_Forwarded_For
  never stands beside the site's X-Forwarded-For; other names with "_" pass.
  Nor do the site's own request header rules make such lines: a rule that
  turns X-Len into Content-Length or X-H into Host sends no second
  Content-Length beside the client's (nginx answers 400 to two) nor a
  second Host.
- A content proxy in front of the echo origin: Proxy_Authorization and
  Keep_Alive stay with the proxy."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from cp_setup import NGINX, content_proxy, run_nginx  # noqa: E402
from kyharness import TempFolder, check, finish, free_port, need_tools, raw_exchange, stop_peer  # noqa: E402
from rp_setup import KEEP_ALIVE, reverse_proxy_site  # noqa: E402

need_tools(NGINX)

SPELLINGS = ["Front_End_Https: on", "X_Forwarded_For: 192.0.2.66", "x-forwarded_for: 192.0.2.67", "My_Name: kept"]
REWRITE = """Header Rewrite Enabled=1
Request Rewrite Rules="^X-Len:(.*)$ Content-Length:$1","^X-H:(.*)$ Host:$1"
"""

folder = TempFolder()
origin_port = free_port()
origin = run_nginx(folder.path, f"""  server {{
    listen 127.0.0.1:{origin_port};
    underscores_in_headers on;
    location / {{ return 200 "https=$http_front_end_https for=$http_x_forwarded_for name=$http_my_name\\n"; }}
    location /framing {{ return 200 "host=$http_host length=$content_length\\n"; }}
  }}
""", [origin_port])
try:
    rules = [("http://nginx.test/", f"TargetServers=http://127.0.0.1:{origin_port}/\n")]
    with reverse_proxy_site(rules, https=False, servers=(origin_port,), listener=KEEP_ALIVE + REWRITE) as site:
        request = "\r\n".join(["GET / HTTP/1.1", "Host: nginx.test", *SPELLINGS, "Connection: close", "", ""])
        out, _ = raw_exchange(site["http"], request.encode(), timeout=15)
        check(out.endswith(b"\r\n\r\nhttps= for=127.0.0.1 name=kept\n"), f"site: {out[-120:]!r}")
        for name, lines, body, length in (("X-Len", ["POST /framing HTTP/1.1", "Content-Length: 10", "X-Len: 2"],
                                           "0123456789", "10"),
                                          ("X-H", ["GET /framing HTTP/1.1", "X-H: evil.test"], "", "")):
            request = "\r\n".join([lines[0], "Host: nginx.test", *lines[1:], "Connection: close", "", body])
            out, _ = raw_exchange(site["http"], request.encode(), timeout=15)
            want = f"\r\n\r\nhost=nginx.test:{origin_port} length={length}\n".encode()
            check(out.startswith(b"HTTP/1.1 200 ") and out.endswith(want), f"site, rule on {name}: {out[-120:]!r}")
        check(site["engine"].stop() == 0, "engine exit code")
finally:
    stop_peer(origin)
    folder.__exit__()

with content_proxy() as proxy:
    request = "\r\n".join([f"GET http://127.0.0.1:{proxy['echo']}/echo HTTP/1.1", f"Host: 127.0.0.1:{proxy['echo']}",
                           "Proxy_Authorization: Basic YTpi", "Keep_Alive: 300", "My_Name: kept", "Connection: close",
                           "", ""])
    out, _ = raw_exchange(proxy["proxy"], request.encode(), timeout=15)
    head, _, body = out.partition(b"\r\n\r\n")
    headers = json.loads(body)["headers"] if head.startswith(b"HTTP/1.1 200") else []
    names = [line.split(":", 1)[0].lower() for line in headers]
    check("my_name" in names and "proxy_authorization" not in names and "keep_alive" not in names,
          f"content proxy: {head[:40]!r} {headers}")
    check(proxy["engine"].stop() == 0, "engine exit code")

finish()
