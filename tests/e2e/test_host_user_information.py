"""A Host value with user information ("alice:s3cret@host") is no Host a
server may take (RFC 9110 section 7.2): both proxies answer it 400, so it
logs nobody in, and the access log names a user only when a check admitted
them.

- A site whose rule asks for Digest (where a Basic Authorization is refused)
  and whose default rule asks for nothing, logging every W3C field: the
  password in Host passes neither, nor does it name a user in the log; a
  wrong password is logged without its user, a right one with it. A hot
  link to a picture under a Basic rule gets its 403 before the login check:
  its user, with a wrong password or a right one, is no user of the log.
- A content proxy that asks for a Basic login: the password in Host, in
  origin and absolute form, stands for no Proxy-Authorization."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from cp_setup import content_proxy  # noqa: E402
from kyharness import check, finish, raw_exchange, scramble  # noqa: E402
from rp_setup import KEEP_ALIVE, curl, reverse_proxy_site  # noqa: E402

USER, PASSWORD = "alice", "s3cret"
USERS = f"AuthUserData={USER}*" + scramble(PASSWORD).decode("latin-1")
LOG = ("HTTPLogMode=2\nFileLoggingEnabled=1\nHTTPLogFileELFF={data}/w3c.log\n"
       + "".join(f"LogField {i}=1\n" for i in range(22)))


def status_of(port, request):
    out, _ = raw_exchange(port, request.encode(), timeout=15)
    return out.split(b"\r\n", 1)[0].decode("latin-1")


# A site.
rules = [("*://*/digest/", f"TargetServers={{one}}\nAuthType=2\n{USERS}\n{LOG}"),
         ("*://*/basic/", f"TargetServers={{one}}\nAuthType=1\n{USERS}\n{LOG}")]
with reverse_proxy_site(rules, https=False, default=LOG, listener=KEEP_ALIVE + "Anti Hot-Link Enabled=1\n") as site:
    port, log = site["http"], os.path.join(site["data"], "w3c.log")
    for path, user in (("/digest/s", f"{USER}:{PASSWORD}"), ("/echo", "administrator:x"),
                       ("/basic/s", f"{USER}:{PASSWORD}")):
        for version in ("HTTP/1.1", "HTTP/1.0"):
            status = status_of(port, f"GET {path} {version}\r\nHost: {user}@127.0.0.1:{port}\r\n\r\n")
            check(status.endswith(" 400 Bad Request"), f"{path}, {version}, user {user} in Host: {status}")
    check(b" 401 " in curl("-i", "-u", f"{USER}:wrong", f"http://127.0.0.1:{port}/basic/s")[1], "a wrong password")
    check(b" 200 " in curl("-i", "-u", f"{USER}:{PASSWORD}", f"http://127.0.0.1:{port}/basic/s?right")[1],
          "the right password")
    for user in ("administrator:x", f"{USER}:{PASSWORD}"):
        out = curl("-i", "-u", user, "-H", "Referer: http://other.example/page.html",
                   f"http://127.0.0.1:{port}/basic/pic.jpg")[1]
        check(b" 403 " in out.split(b"\r\n", 1)[0], f"hot link, user {user}: {out[:60]!r}")
    check(site["engine"].stop() == 0, "engine exit code")
    with open(log, "rb") as f:
        records = [line for line in f.read().decode("latin-1").splitlines() if not line.startswith("#")]
    hot = [line for line in records if "/basic/pic.jpg" in line]
    check(len(hot) == 2 and all(" 403 " in line for line in hot), f"the hot links are logged: {hot}")
    named = [line for line in records if " alice " in line or " administrator " in line]
    check(len(named) == 1 and "right" in named[0],
          f"only the admitted request names its user: {named}")

# A content proxy.
with content_proxy(auth_users=[(USER, PASSWORD)]) as proxy:
    port, origin = proxy["proxy"], proxy["echo"]
    for target in (f"http://127.0.0.1:{origin}/echo", "/echo"):
        status = status_of(port, f"GET {target} HTTP/1.1\r\nHost: {USER}:{PASSWORD}@127.0.0.1:{origin}\r\n\r\n")
        check(status.endswith(" 400 Bad Request"), f"content proxy, {target}, user in Host: {status}")
    status = status_of(port, f"GET http://127.0.0.1:{origin}/echo HTTP/1.1\r\nHost: 127.0.0.1:{origin}\r\n"
                             "Connection: close\r\n\r\n")
    check(" 407 " in status, f"content proxy without credentials: {status}")
    check(proxy["engine"].stop() == 0, "engine exit code")

finish()
