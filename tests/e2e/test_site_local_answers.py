"""Answers a site gives itself from its rules: a 301 towards a redirect
server, and 401 with the challenge where a rule asks for Basic
authentication."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish  # noqa: E402
from rp_setup import head_and_body, reverse_proxy_site  # noqa: E402

RULES = [("http://redir.test/", "TargetRedirServers=rdhttp://127.0.0.1:{one_port}/\n"),
         ("http://auth.test/", "TargetServers={one}\nAuthType=1\n")]

with reverse_proxy_site(RULES) as site:
    port = site["http"]
    head, _ = head_and_body(port, "/page", host="redir.test")
    check(" 301 " in head.split("\r\n")[0] and f"Location: http://127.0.0.1:{site['one']}/" in head,
          f"redirect: {head}")
    head, _ = head_and_body(port, "/", host="auth.test")
    check(" 401 " in head.split("\r\n")[0] and "WWW-Authenticate: Basic" in head, f"auth: {head}")

finish()
