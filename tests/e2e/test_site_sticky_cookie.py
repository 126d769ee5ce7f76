"""With persistent cookies on, a site names the back end that answered in
the KyDomain cookie, sends every request carrying it to that back end, and
keeps the cookie from the back end: every copy of it and of the login
cookie KyRPAuthLogin, in every Cookie line (the first copy names the back
end)."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish  # noqa: E402
from rp_setup import KEEP_ALIVE, head_and_body, reverse_proxy_site  # noqa: E402

RULES = [("http://sticky.test/", "TargetServers={one},{two}\n")]

with reverse_proxy_site(RULES, listener=KEEP_ALIVE + "Persistent Cookies=1\n") as site:
    port = site["http"]
    head, body = head_and_body(port, "/echo", host="sticky.test")
    cookie = [l for l in head.split("\r\n") if l.startswith("Set-Cookie: KyDomain=")]
    check(len(cookie) == 1, f"KyDomain cookie: {head}")
    if cookie:
        value = cookie[0].split("=", 1)[1].split(";")[0]
        first = json.loads(body)["backend"]
        names = set()
        for _ in range(8):
            _, b = head_and_body(port, "/echo", ["-H", f"Cookie: KyDomain={value}; other=1"], host="sticky.test")
            e = json.loads(b)
            names.add(e["backend"])
            cookies = [h for h in e["headers"] if h.lower().startswith("cookie:")]
            check(cookies == ["Cookie: other=1"], f"KyDomain forwarded: {cookies}")
        check(names == {first}, f"sticky: answered by {names}, cookie from {first}")
        _, b = head_and_body(port, "/echo", ["-H", f"Cookie: KyDomain={value}; KyDomain=bbb; other=1",
                                             "-H", f"Cookie: KyRPAuthLogin=t1; KyRPAuthLogin=t2; KyDomain={value}"],
                             host="sticky.test")
        e = json.loads(b)
        cookies = [h for h in e["headers"] if h.lower().startswith("cookie:")]
        check(cookies == ["Cookie: other=1"] and e["backend"] == first,
              f"copies of the engine's cookies: {cookies}, answered by {e['backend']}")

finish()
