"""What a site's URL rewrite and hot-link check act on is what its back end
reads, and its cache keys what decides the answer.

nginx is the back end (it removes dot segments and decodes escapes before
it picks a location, and answers with the location, the Host it got and
the target as it came); `*://*/admin/` asks for Basic, every other request
goes to the default rule, which asks for nothing; /p/ pages may be shared
(cache on).
- With the domain in the rewrite rules, `^([^/]+)/dl\\?f=(.*)$` sends
  /dl?f=... on under /files/, `^www\\.a\\.test/(.*)$` takes www off the
  host and `^[^/]+/h/([^/]*)/(.*)$` takes the host from the path: a path
  the rules make gets its "/" and the form a client's path takes, and a
  host they make the form of a Host value, before its rule is found
  (`admin.test` asks for Basic); a copy fetched for www.a.test (whose Host
  the back end got) is never the answer for a.test.
- Without it, `^/g\\?u=(.*)$ $1` makes a path of the query: the same.
- Hot-link protection: a picture's target with a fragment is no target
  (400), so no fragment walks past the check."""
import base64
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from cp_setup import NGINX, run_nginx  # noqa: E402
from kyharness import Admin, TempFolder, check, declared, finish, free_port, need_tools, raw_exchange, scramble, stop_peer  # noqa: E402
from rp_setup import KEEP_ALIVE, reverse_proxy_site  # noqa: E402

need_tools(NGINX)

USER, PASSWORD = "alice", "s3cret"
USERS = f"AuthUserData={USER}*" + scramble(PASSWORD).decode("latin-1")
BASIC = "Authorization: Basic " + base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
LISTENER = KEEP_ALIVE + """Enable URL Rewrite=1
Rewrite Rules=^([^/]+)/dl\\?f=(.*)$ $1/files/$2
Rewrite Rules.Count=3
Rewrite Rules.2=^www\\.a\\.test/(.*)$ a.test/$1
Rewrite Rules.3=^[^/]+/h/([^/]*)/(.*)$ $1/$2
Rewrite Rules Include Domain=1
Anti Hot-Link Enabled=1
"""


def start_origin(folder, port):
    servers = f"""  server {{
    listen 127.0.0.1:{port};
    location /admin/ {{ return 200 "ADMIN $request_uri\\n"; }}
    location /files/ {{ return 200 "FILES $request_uri\\n"; }}
    location /p/ {{
      add_header Cache-Control "public, max-age=600";
      return 200 "P $host $request_uri $request_id\\n";
    }}
    location / {{ return 200 "OTHER $request_uri\\n"; }}
  }}
"""
    return run_nginx(folder, servers, [port])


def default_to(port):
    """The default rule sends to the origin."""
    def edit(info):
        path = os.path.join(info["data"], "Ky - rp - 1.ini")
        with open(path, "rb") as f:
            text = f.read().decode("latin-1")
        default = "[HTTPServerData]\r\nTargetServers="
        text = text.replace(default + f"http://127.0.0.1:{info['one']}/", default + f"http://127.0.0.1:{port}/", 1)
        with open(path, "wb") as f:
            f.write(text.encode("latin-1"))
    return edit


def ask(site, target, host, extra=()):
    """(status, body) of one GET on a new connection."""
    head = "\r\n".join([f"GET {target} HTTP/1.1", f"Host: {host}", *extra, "Connection: close"]) + "\r\n\r\n"
    out, _ = raw_exchange(site["http"], head.encode("latin-1"), timeout=15)
    head, _, body = out.partition(b"\r\n\r\n")
    status = head.split(b" ", 2)[1] if head.count(b" ") >= 2 else b"0"
    return int(status), body


def never_admin(site, targets, host="x.test"):
    """No target reaches the admin page without the login; with it, the
    page the rules name."""
    for target in targets:
        status, body = ask(site, target, host)
        check(status in (400, 401) and b"ADMIN" not in body, f"{target} for {host}: {status} {body[:80]!r}")


folder = TempFolder()
origin_port = free_port()
origin = start_origin(folder.path, origin_port)
rules = [("*://*/admin/", f"TargetServers=http://127.0.0.1:{origin_port}/\nAuthType=1\n{USERS}\nPreservePath=1\n"),
         ("http://admin.test/", f"TargetServers=http://127.0.0.1:{origin_port}/\nAuthType=1\n{USERS}\n")]
try:
    with reverse_proxy_site(rules, listener=LISTENER, https=False, cache=True, servers=(origin_port,),
                            before_start=default_to(origin_port)) as site:
        # Rules that read the domain: the path they make has no "/".
        never_admin(site, ["/dl?f=../admin/s", "/dl?f=x/../../admin/s", "/dl?f=%2e%2e/admin/s"])
        check(ask(site, "/dl?f=../admin/s", "x.test", [BASIC]) == (200, b"ADMIN /admin/s\n"), "dl logged in")
        check(ask(site, "/dl?f=a%2Bb", "x.test") == (200, b"FILES /files/a%2Bb\n"), "dl of a file")

        # A host a rule takes from the path is read as a Host value is.
        never_admin(site, ["/h/admin.test/s", "/h/admin.test./s", "/h/ADMIN.Test./s", "/h/admin.test../s",
                           "/h/admin.test,x/s", "/h/[admin.test/s"])
        check(ask(site, "/h/admin.test./s", "x.test", [BASIC]) == (200, b"OTHER /s\n"), "h logged in")

        # www.a.test's copy is www.a.test's: the back end got its Host.
        www = ask(site, "/p/1", "www.a.test")
        check(www[0] == 200 and www[1].startswith(b"P www.a.test /p/1 "), f"www.a.test: {www}")
        plain = ask(site, "/p/1", "a.test")
        check(plain[0] == 200 and plain[1].startswith(b"P a.test /p/1 "), f"a.test got www.a.test's copy: {plain}")
        check(ask(site, "/p/1", "www.a.test") == www and ask(site, "/p/1", "A.test") == plain, "both copies held")

        # A fragment is no part of a target: the hot-link check and the
        # back end would read two pictures.
        foreign = ["Referer: http://elsewhere.test/page.html"]
        check(ask(site, "/pics/a.jpg", "x.test", foreign)[0] == 403, "hot link")
        for target in ("/pics/a.jpg#x", "/pics/a.jpg#.html", "/pics/a#.jpg?x"):
            status, body = ask(site, target, "x.test", foreign)
            check(status == 400 and b"OTHER" not in body, f"hot link {target}: {status} {body[:80]!r}")
        check(ask(site, "/pics/a.jpg", "x.test") == (200, b"OTHER /pics/a.jpg\n"), "picture without Referer")

        # Rules on the path alone: a query made into a path.
        admin = Admin(site["admin"][0])
        answer = admin.ask("SET_REG_EX_RULES", declared("SET_REG_EX_RULES", serverName="rp", urlRewriteEnabled="true",
                                                        regExRules="^/g\\?u=(.*)$ $1", regExIncludesDomain="false"))
        check(answer[1].get("result") == "true", f"SET_REG_EX_RULES: {answer}")
        never_admin(site, ["/g?u=x/../admin/s", "/g?u=./admin/s", "/g?u=%61dmin/s", "/g?u=admin/s", "/g?u=/../admin/s"])
        check(ask(site, "/g?u=%61dmin/s", "x.test", [BASIC]) == (200, b"ADMIN /admin/s\n"), "g logged in")
        check(ask(site, "/g?u=other/x%3Fy", "x.test") == (200, b"OTHER /other/x%3Fy\n"), "g of another page")

        check(site["engine"].stop() == 0, "engine exit code")
finally:
    stop_peer(origin)
    folder.__exit__()

finish()
