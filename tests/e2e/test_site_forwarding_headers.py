"""The header lines a site adds, replaces and drops on the way: one
X-Forwarded-For with the client's own value first, the site's Server line
in place of the back end's, one Connection and one Proxy-Connection line
towards the client, and no Front-End-Https on HTTP; the query without the
routing words, as the client wrote it."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish  # noqa: E402
from rp_setup import head_and_body, reverse_proxy_site  # noqa: E402

with reverse_proxy_site() as site:
    head, body = head_and_body(site["http"], "/echo?x=1", ["-H", "X-Forwarded-For: 10.1.1.1"])
    check(" 200 " in head.split("\r\n")[0], f"GET: {head}")
    # The back end's Server line is replaced, not repeated; its Connection
    # line is hop-by-hop.
    named = lambda name: [l for l in head.split("\r\n")[1:] if l.lower().startswith(name + ":")]
    check(named("server") == ["Server: Brantlow Ky Proxy Server 3.0.1R"], f"GET Server header: {head}")
    check(len(named("connection")) == 1 and len(named("proxy-connection")) == 1, f"GET Connection lines: {head}")
    echo = json.loads(body)
    xff = [h for h in echo["headers"] if h.lower().startswith("x-forwarded-for:")]
    check(xff == ["X-Forwarded-For: 10.1.1.1, 127.0.0.1"], f"X-Forwarded-For: {xff}")
    check(not any(h.lower().startswith("front-end-https") for h in echo["headers"]), "Front-End-Https on HTTP")

    # The routing words leave the query, in any letter case; the rest goes
    # on as the client wrote it.
    target = f"http://127.0.0.1:{site['one']}/"
    for query, forwarded in [(f"kyrptarget={target}&ID=AbC", "ID=AbC"),
                             (f"Q=X&KyRpTarget={target}&KYRPFAILOVER=false&Name=Ann", "Q=X&Name=Ann"),
                             (f"Mixed=CaSe&kyrptarget={target}", "Mixed=CaSe")]:
        head, body = head_and_body(site["http"], f"/echo?{query}")
        line = json.loads(body)["request_line"] if body.startswith(b"{") else head
        check(line == f"GET /echo?{forwarded} HTTP/1.1", f"query {query}: the back end got {line!r}")

finish()
