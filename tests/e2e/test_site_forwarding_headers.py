"""The header lines a site adds, replaces and drops on the way: one
X-Forwarded-For with the client's own value first, the site's Server line
in place of the back end's, one Connection and one Proxy-Connection line
towards the client, and no Front-End-Https on HTTP; the query without the
routing words (whole parameter names), as the client wrote it."""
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

    # The routing words are whole parameter names, in any letter case: they
    # leave the query and the rest goes on as the client wrote it; a word
    # inside another name or a value is no word. "kyrpfailover=false" with
    # a server the rule does not have finds no server (404).
    one, dead = f"http://127.0.0.1:{site['one']}/", f"http://127.0.0.1:{site['dead']}/"
    for query, forwarded in [
            (f"kyrptarget={one}&ID=AbC", "ID=AbC"),
            (f"Q=X&KyRpTarget={one}&KYRPFAILOVER=false&Name=Ann", "Q=X&Name=Ann"),
            (f"Mixed=CaSe&kyrptarget={one}", "Mixed=CaSe"),
            (f"a=1&kyrptarget={one}&b=2", "a=1&b=2"),
            (f"kyrptarget={one}", ""),
            (f"a=1&kyrptarget={one}&", "a=1&"),
            (f"a=1&&kyrptarget={one}", "a=1&"),
            (f"notkyrptarget={one}&b=2", f"notkyrptarget={one}&b=2"),
            (f"q=xkyrptarget={one}&b=2", f"q=xkyrptarget={one}&b=2"),
            (f"a=kyrptarget={one}", f"a=kyrptarget={one}"),
            (f"kyrptarget&b={one}", f"kyrptarget&b={one}"),
            (f"kyrptarget={dead}&kyrpFailover=FALSE", 404),
            (f"kyrptarget={dead}&q=xkyrpfailover=false", "q=xkyrpfailover=false")]:
        head, body = head_and_body(site["http"], f"/echo?{query}")
        if forwarded == 404:
            check(head.startswith("HTTP/1.1 404 "), f"query {query}: {head.splitlines()[:1]}")
            continue
        line = json.loads(body)["request_line"] if body.startswith(b"{") else head
        wanted = f"GET /echo?{forwarded} HTTP/1.1" if forwarded else "GET /echo HTTP/1.1"
        check(line == wanted, f"query {query}: the back end got {line!r}")

finish()
