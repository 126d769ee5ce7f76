"""A site acts on the path and host in the form its back end reads them,
and sends that form: no spelling of a protected path or host reaches the
back end's page without the rule's login, none leaves the server path a
rule maps it onto, and a request that names no usable host is one for the
listener's address, for its rule and its cache key alike.

nginx is the back end (it decodes escapes, removes dot segments, merges
slashes and drops a host's trailing dot before it picks a location, and
answers with the location it picked and the target as it came):
- `*://*/admin/` asks for Digest; the host `admin.test` for Basic, and so
  does `bücher.test`, whose requests name it as browsers do, in its ASCII
  (xn--) form;
- `public.test` is mapped onto the server path /public/;
- `*://127.0.0.1/priv/` asks for Basic and its pages may be shared (cache on);
  these two rules send their paths whole (PreservePath);
- rules whose paths hold reserved and non-ASCII characters (`c++`, `a,b`,
  `user@x`, `café`) ask for Basic: a rule's path and the request's compare
  with every escape decoded, as nginx reads them; `m+n` is mapped onto the
  server path /public/;
- other requests go to the default rule, which asks for nothing; /pub/ pages
  may be shared.
Paths already in that form, their escapes and their queries go out byte
for byte; paths that have no safe form get 400, as do targets without a
leading "/" and HTTP/1.1 without Host. The cache keys one resource once,
however its host's letters and its escapes' hex digits are spelled, and
never one path for another that differs in letter case."""
import base64
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from cp_setup import NGINX, run_nginx  # noqa: E402
from kyharness import TempFolder, check, finish, free_port, need_tools, raw_exchange, scramble, stop_peer  # noqa: E402
from rp_setup import reverse_proxy_site  # noqa: E402

need_tools(NGINX, "curl")

USER, PASSWORD = "alice", "s3cret"
USERS = f"AuthUserData={USER}*" + scramble(PASSWORD).decode("latin-1")
BASIC = "Authorization: Basic " + base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()


def start_origin(folder, port):
    """nginx answering "<location> <target as received>" on `port`; the
    host admin.test has a server of its own."""
    servers = f"""  server {{
    listen 127.0.0.1:{port} default_server;
    location /admin/ {{ return 200 "ADMIN $request_uri\\n"; }}
    location /public/ {{ return 200 "PUBLIC $request_uri\\n"; }}
    location /priv/ {{
      add_header Cache-Control "public, max-age=600";
      return 200 "PRIV $request_uri\\n";
    }}
    location /pub/ {{
      add_header Cache-Control "public, max-age=600";
      return 200 "PUB $request_uri $request_id\\n";
    }}
    location / {{ return 200 "OTHER $request_uri\\n"; }}
  }}
  server {{
    listen 127.0.0.1:{port};
    server_name admin.test;
    location / {{ return 200 "ADMIN-HOST $request_uri\\n"; }}
  }}
"""
    return run_nginx(folder, servers, [port])


def with_origin(port):
    """The site's servers list the origin under the server path /public/
    too, and the default rule sends to the origin."""
    def edit(info):
        path = os.path.join(info["data"], "Ky - rp - 1.ini")
        with open(path, "rb") as f:
            text = f.read().decode("latin-1")
        text = text.replace("\r\nServers=", f"\r\nServers=127.0.0.1:{port}/public/*50*4097*128*0*0,", 1)
        default = "[HTTPServerData]\r\nTargetServers="
        text = text.replace(default + f"http://127.0.0.1:{info['one']}/", default + f"http://127.0.0.1:{port}/", 1)
        with open(path, "wb") as f:
            f.write(text.encode("latin-1"))
    return edit


def post(site, target, host):
    """(status, body) of a POST with a small body on a new connection."""
    return ask(site, target, host, extra=["Content-Length: 2"], method="POST", body=b"ok")


def ask(site, target, host="admin.test", version="HTTP/1.1", extra=(), method="GET", body=b""):
    """(status, body) of one request on a new connection; `host` None sends
    no Host line."""
    lines = [f"{method} {target} {version}"]
    if host is not None:
        lines.append(f"Host: {host}")
    lines += [*extra, "Connection: close"]
    out, _ = raw_exchange(site["http"], ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body, timeout=15)
    head, _, body = out.partition(b"\r\n\r\n")
    status = head.split(b" ", 2)[1] if head.count(b" ") >= 2 else b"0"
    return int(status), body


folder = TempFolder()
origin_port = free_port()
origin = start_origin(folder.path, origin_port)
rules = [
    ("*://*/admin/", f"TargetServers=http://127.0.0.1:{origin_port}/\nAuthType=2\n{USERS}\nPreservePath=1\n"),
    ("http://admin.test/", f"TargetServers=http://127.0.0.1:{origin_port}/\nAuthType=1\n{USERS}\n"),
    # The engine's files are UTF-8; rp_setup writes the text as Latin-1.
    ("*://bücher.test/".encode().decode("latin-1"),
     f"TargetServers=http://127.0.0.1:{origin_port}/\nAuthType=1\n{USERS}\n"),
    ("http://public.test/", f"TargetServers=http://127.0.0.1:{origin_port}/public/\n"),
    ("*://127.0.0.1/priv/", f"TargetServers=http://127.0.0.1:{origin_port}/\nAuthType=1\n{USERS}\nPreservePath=1\n"),
    *[(f"*://*/{name}/", f"TargetServers=http://127.0.0.1:{origin_port}/\nAuthType=1\n{USERS}\nPreservePath=1\n")
      for name in ("c++", "a,b", "user@x", "caf\u00c3\u00a9")],  # the last one UTF-8, as the file holds it
    ("*://*/m+n/", f"TargetServers=http://127.0.0.1:{origin_port}/public/\n"),
]
try:
    with reverse_proxy_site(rules, https=False, cache=True, servers=(origin_port,),
                            before_start=with_origin(origin_port)) as site:
        port = site["http"]
        address = f"127.0.0.1:{port}"

        # The rule's login is asked for every spelling of its path or host.
        protected = [
            ("/admin/s", address), ("/x/../admin/s", address), ("/./admin/s", address), ("//admin/s", address),
            ("/%61dmin/s", address), ("/x/%2e%2e/admin/s", address), ("/x/.%2E/admin/s", address),
            ("/admin//s", address), (f"http://{address}/x/../admin/s", address),
            (f"http://127.0.0.1.:{port}/x/../admin/s", address),
            ("/s", "admin.test"), ("/s", "admin.test."), ("/s", f"admin.test.:{port}"), ("/s", "ADMIN.test."),
            ("/s", "xn--bcher-kva.test"), ("/s", f"XN--Bcher-Kva.test.:{port}"),
        ]
        for target, host in protected:
            status, body = ask(site, target, host)
            check(status == 401 and b"ADMIN" not in body, f"{target} for {host}: {status} {body[:80]!r}")
        check(ask(site, "/s", "admin.test.", extra=[BASIC]) == (200, b"ADMIN-HOST /s\n"), "admin.test. logged in")
        answer = ask(site, "/s", "xn--bcher-kva.test", extra=[BASIC])
        check(answer == (200, b"OTHER /s\n"), f"xn--bcher-kva.test logged in: {answer}")

        # A path or host with no safe form.
        refused = [
            ("/../admin/s", address), ("/%2e%2e/admin/s", address), ("/x/..%2fadmin/s", address),
            ("/admin%2fs", address), ("/admin%5Cs", address), ("/x\\..\\admin/s", address),
            ("/s", "admin.test.."), ("/s", "."), (f"http://admin.test../s", address),
            # No leading "/": none of these is the admin page without its login.
            ("a/../admin/s", address), ("./admin/s", address), ("%61dmin/s", address), ("x/%2e%2e/admin/s", address),
            ("admin/s", address),
        ]
        for target, host in refused:
            status, body = ask(site, target, host)
            check(status == 400, f"{target} for {host}: {status} {body[:80]!r}")

        # Escapes of reserved and non-ASCII characters meet the rule all the
        # same, and go out as they came.
        for target in ("/c++/s", "/c%2B%2B/s", "/c%2b+/s", "/a,b/s", "/a%2Cb/s", "/user@x/s", "/user%40x/s",
                       "/caf\u00e9/s".encode().decode("latin-1"), "/caf%C3%A9/s", "/caf%c3%a9/s", "/CAF%C3%A9/s"):
            status, body = ask(site, target, address)
            check(status == 401 and b"OTHER" not in body, f"{target}: {status} {body[:80]!r}")
        for target in ("/c%2B%2B/s", "/user%40x/s?q=%40", "/caf%c3%a9/s"):
            answer = ask(site, target, address, extra=[BASIC])
            check(answer == (200, f"OTHER {target}\n".encode()), f"{target} logged in: {answer}")
        # A mapped rule takes its path off the path as sent, however spelled.
        for target in ("/m+n/y", "/m%2Bn/y", "/m%2bn/y%2B"):
            answer = ask(site, target, "other.test")
            check(answer == (200, b"PUBLIC /public/y" + (b"%2B" if target.endswith("%2B") else b"") + b"\n"),
                  f"{target}: {answer}")

        # A rule's server path is never left, and its paths are sent in the
        # form they were matched in.
        mapped = [("/y", b"PUBLIC /public/y\n"), ("/a/../y", b"PUBLIC /public/y\n"),
                  ("/a/%2e/y", b"PUBLIC /public/a/y\n"), ("//y//z", b"PUBLIC /public/y/z\n")]
        for target, expected in mapped:
            check(ask(site, target, "public.test") == (200, expected), f"public.test {target}")
        for target in ("/../admin/y", "/%2e%2e/admin/y", "/a/../../admin/y"):
            status, body = ask(site, target, "public.test")
            check(status == 400, f"public.test {target} leaves the server path: {status} {body[:80]!r}")

        # Paths already in that form go out byte for byte, queries too; an
        # escaped unreserved character goes out as itself.
        relayed = [("/a%20b/c%3F?q=%2e%2e/..//&x=%41", "/a%20b/c%3F?q=%2e%2e/..//&x=%41"),
                   ("/.well-known/x?y", "/.well-known/x?y"), ("/x/caf%C3%A9/%25", "/x/caf%C3%A9/%25"),
                   ("/%7euser/a%2Db?%7e", "/~user/a-b?%7e")]
        for target, sent in relayed:
            answer = ask(site, target, "other.test")
            check(answer == (200, f"OTHER {sent}\n".encode()), f"{target}: {answer}")

        # No usable Host: the listener's address is the host.
        hostless = [("HTTP/1.0 without Host", None, "HTTP/1.0", []),
                    ("empty Host", "", "HTTP/1.1", []),
                    ("Host named by Connection", "127.0.0.1", "HTTP/1.1", ["Connection: close, Host"])]
        for name, host, version, extra in hostless:
            status, body = ask(site, "/admin/s", host, version, extra)
            check(status == 401 and b"ADMIN" not in body, f"{name}: {status} {body[:80]!r}")
        check(ask(site, "/admin/s", None)[0] == 400, "HTTP/1.1 without Host")

        # The cache: a protected page held for a logged-in client is never
        # served to a request without a host, nor does such a request put
        # another rule's answer in its place.
        check(ask(site, "/priv/q1", "127.0.0.1", extra=[BASIC]) == (200, b"PRIV /priv/q1\n"), "q1 logged in")
        for version, host in (("HTTP/1.0", None), ("HTTP/1.1", ""), ("HTTP/1.1", "127.0.0.1.")):
            status, body = ask(site, "/priv/q1", host, version)
            check(status == 401 and b"PRIV" not in body, f"q1 held, {version} Host {host!r}: {status} {body[:80]!r}")
        status, body = ask(site, "/priv/p1", None, "HTTP/1.0")
        check(status == 401 and b"PRIV" not in body, f"p1 without Host: {status} {body[:80]!r}")
        check(ask(site, "/priv/p1", "127.0.0.1", extra=[BASIC]) == (200, b"PRIV /priv/p1\n"), "p1 logged in")

        # One key a resource: a path differing in letter case is another
        # resource (and is held too); the spellings of a host and of an
        # escape's hex digits are one, so a POST through one spelling
        # leaves no copy of another.
        def body_of(target, host="cache.test", method="GET"):
            status, body = ask(site, target, host) if method == "GET" else post(site, target, host)
            check(status == 200, f"{method} {target} for {host}: {status} {body[:80]!r}")
            return body
        upper = body_of("/pub/Doc")
        lower = body_of("/pub/doc")
        check(lower != upper and lower.startswith(b"PUB /pub/doc "), f"/pub/doc answered as /pub/Doc: {lower!r}")
        check(body_of("/pub/doc") == lower and body_of("/pub/Doc") == upper, "/pub/Doc and /pub/doc both held")
        for stored, posted, stored_host, posted_host in (
                ("/pub/caf%C3%A9", "/pub/caf%c3%a9", "cache.test", "cache.test"),
                ("/pub/caf%c3%a9?x", "/pub/caf%C3%A9?x", "cache.test", "cache.test"),
                ("/pub/h", "/pub/h", "Cache.test", "cache.test"),
                ("/pub/h2", "/pub/h2", "cache.test", "CACHE.TEST.")):
            first = body_of(stored, stored_host)
            check(body_of(stored, stored_host) == first, f"{stored} for {stored_host} held")
            body_of(posted, posted_host, "POST")
            check(body_of(stored, stored_host) != first, f"{stored} for {stored_host} still held after "
                                                         f"POST {posted} for {posted_host}")

        check(site["engine"].stop() == 0, "engine exit code")
finally:
    stop_peer(origin)
    folder.__exit__()

finish()
