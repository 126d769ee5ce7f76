"""Sites whose rules ask for Basic, Digest, Basic or Digest, and NTLM
credentials (401 and WWW-Authenticate): curl's --basic, --digest and --ntlm
pass with the right credentials, which never reach the back end; wrong ones
get the challenge again (the Digest line with the site's protection space,
named before Basic); NTLM completes on one connection and holds for the
next URL; an oversized credential gets 431."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish, raw_exchange, scramble  # noqa: E402
from rp_setup import curl, reverse_proxy_site  # noqa: E402
from authclients import challenges, digest_params, digest_value, set_account  # noqa: E402

USERS = "AuthUserData=" + ",".join(name + "*" + scramble(pw).decode("latin-1")
                                   for name, pw in (("alice", "s3cret"), ("bob", "pa:ss")))
RULES = [(f"http://{kind}.test/", f"TargetServers={{one}}\nAuthType={kind_type}\n{USERS}\n")
         for kind, kind_type in (("basic", 1), ("digest", 2), ("either", 3), ("ntlm", 4))]


def through(port, host, *args):
    """curl on the site's HTTP listener with the Host `host`: the answer (heads of every exchange included)."""
    code, out = curl("-i", "-H", f"Host: {host}", *args)
    return out


def last_status(out):
    statuses = [line for line in out.split(b"\r\n") if line.startswith(b"HTTP/1.")]
    return statuses[-1] if statuses else b""


with reverse_proxy_site(RULES, before_start=lambda info: set_account(info["data"], "User", "Password")) as site:
    port = site["http"]
    url = f"http://127.0.0.1:{port}/p?x=1"

    # Basic
    out = through(port, "basic.test", url)
    check(b" 401 " in last_status(out) and challenges(out, "WWW-Authenticate") == ['Basic realm="basic.test"'],
          f"Basic asked: {out[:300]!r}")
    for user, password in (("alice", "s3cret"), ("bob", "pa:ss"), ("bob@corp", "pa:ss")):
        out = through(port, "basic.test", "--basic", "-u", f"{user}:{password}", url)
        check(b" 200 " in last_status(out) and b"Authorization: Basic" not in out, f"Basic {user}: {out[:300]!r}")
    check(b" 401 " in last_status(through(port, "basic.test", "--basic", "-u", "alice:wrong", url)), "Basic, wrong")
    check(b" 401 " in last_status(through(port, "basic.test", "--digest", "-u", "alice:s3cret", url)),
          "Digest on a Basic rule")

    # Digest, with the site's protection space
    out = through(port, "digest.test", url)
    lines = challenges(out, "WWW-Authenticate")
    check(len(lines) == 1 and lines[0].startswith('Digest realm="digest.test", qop="auth", nonce="') and
          lines[0].endswith(f', domain="http://digest.test:{port}", uri="/p"'), f"Digest asked: {lines}")
    out = through(port, "digest.test", "--digest", "-u", "alice:s3cret", url, url.replace("x=1", "x=2"))
    check(out.count(b"HTTP/1.1 200") == 2 and b"Authorization: Digest" not in out,
          f"curl --digest, two URLs: {out[:600]!r}")
    check(b" 401 " in last_status(through(port, "digest.test", "--digest", "-u", "alice:wrong", url)), "Digest, wrong")
    params = digest_params(lines[0])
    value = digest_value(params, "alice", "s3cret", "GET", "/p?x=1")
    request = f"GET /p?x=1 HTTP/1.1\r\nHost: digest.test\r\nAuthorization: {value}\r\nConnection: close\r\n\r\n".encode()
    check(raw_exchange(port, request)[0].startswith(b"HTTP/1.1 200"), "a right Digest answer")
    check(raw_exchange(port, request)[0].startswith(b"HTTP/1.1 401"), "the same Digest answer replayed")
    wrong_uri = request.replace(b"GET /p?x=1", b"GET /q")
    check(raw_exchange(port, wrong_uri)[0].startswith(b"HTTP/1.1 401"), "a Digest answer for another uri")

    # Basic or Digest: Digest named first
    out = through(port, "either.test", url)
    lines = challenges(out, "WWW-Authenticate")
    check(len(lines) == 2 and lines[0].startswith("Digest ") and lines[1] == 'Basic realm="either.test"',
          f"Basic or Digest asked: {lines}")
    for option in ("--basic", "--digest", "--anyauth"):
        check(b" 200 " in last_status(through(port, "either.test", option, "-u", "bob:pa:ss", url)), f"either {option}")

    # NTLM against the host's accounts
    out = through(port, "ntlm.test", url)
    check(b" 401 " in last_status(out) and challenges(out, "WWW-Authenticate") == ["NTLM"], f"NTLM asked: {out[:300]!r}")
    done = subprocess.run(["curl", "-s", "-v", "--max-time", "20", "-H", "Host: ntlm.test", "--ntlm", "-u",
                           "User:Password", url, url.replace("x=1", "x=2")], capture_output=True)
    log = done.stderr.decode("latin-1")
    check(log.count("< HTTP/1.1 200") == 2 and log.count("Authorization: NTLM") == 2 and
          log.count("Connected to 127.0.0.1") == 1, f"curl --ntlm, two URLs on one login: {log[-1500:]}")
    check(b" 401 " in last_status(through(port, "ntlm.test", "--ntlm", "-u", "User:wrong", url)), "NTLM, wrong")

    # Oversized credentials
    request = f"GET / HTTP/1.1\r\nHost: basic.test\r\nAuthorization: Basic {'A' * 6000}\r\n\r\n".encode()
    check(raw_exchange(port, request)[0].startswith(b"HTTP/1.1 431"), "oversized credentials")

finish()
