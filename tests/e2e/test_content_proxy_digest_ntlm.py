"""A content proxy asking for Digest, Basic or Digest, and NTLM proxy
credentials (407 and Proxy-Authenticate): curl's --proxy-digest and
--proxy-ntlm pass with the right credentials and get the challenge again
with wrong ones; a Digest answer replayed, for a foreign nonce, another
realm or another uri is refused; NTLM completes on one connection (its
challenge keeps the connection open, keep-alive off too) and, kept alive,
holds for the next URL; an oversized credential gets 431."""
import os
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish, raw_exchange  # noqa: E402
from cp_setup import content_proxy, curl  # noqa: E402
from authclients import challenges, digest_params, digest_value, set_account  # noqa: E402

USERS = [("alice", "s3cret"), ("bob", "other")]


def ask(proxy, target, value=None, keep=False):
    """One request through a new connection: the answer head and body."""
    line = f"Proxy-Authorization: {value}\r\n" if value else ""
    close = "" if keep else "Connection: close\r\n"
    data, _ = raw_exchange(proxy, f"GET {target} HTTP/1.1\r\nHost: x\r\n{line}{close}\r\n".encode(), until_close=not keep)
    return data


with content_proxy(auth_users=USERS, auth_type=2) as site:
    proxy, origin = site["proxy"], f"http://127.0.0.1:{site['echo']}"
    target = f"{origin}/echo?a=1"

    code, out = curl(proxy, "--proxy-digest", "-U", "alice:s3cret", target)
    check(b"\r\n\r\nHTTP/1.1 200" in out, f"curl --proxy-digest: {out[:300]!r}")
    code, out = curl(proxy, "--proxy-digest", "-U", "alice:wrong", target)
    check(b"HTTP/1.1 407" in out, f"wrong password: {out[:300]!r}")

    first = ask(proxy, target)
    lines = challenges(first, "Proxy-Authenticate")
    check(first.startswith(b"HTTP/1.1 407") and len(lines) == 1 and lines[0].startswith('Digest realm="Ky Proxy Server"')
          and "stale" not in lines[0], f"Digest challenge: {first[:400]!r}")
    params = digest_params(lines[0])
    right = digest_value(params, "alice", "s3cret", "GET", target)
    check(ask(proxy, target, right).startswith(b"HTTP/1.1 200"), "a right Digest answer passes")
    check(ask(proxy, target, right).startswith(b"HTTP/1.1 407"), "the same answer again (same nonce and nc) is refused")
    check(ask(proxy, target, digest_value(params, "alice", "s3cret", "GET", target, nc="00000002")).startswith(b"HTTP/1.1 200"),
          "the next count of the nonce passes")
    refused = {
        "foreign nonce": digest_value(params, "alice", "s3cret", "GET", target, nc="00000003", nonce="abcdef0123456789"),
        "another realm": digest_value(params, "alice", "s3cret", "GET", target, nc="00000004", realm="Other"),
        "another uri": digest_value(params, "alice", "s3cret", "GET", f"{origin}/other", nc="00000005"),
        "unknown user": digest_value(params, "carol", "s3cret", "GET", target, nc="00000006"),
        "Basic on a Digest proxy": "Basic YWxpY2U6czNjcmV0",
    }
    for name, value in refused.items():
        answer = ask(proxy, target, value)
        check(answer.startswith(b"HTTP/1.1 407") and b"Proxy-Authenticate: Digest" in answer, f"{name}: {answer[:200]!r}")
    answer = ask(proxy, target, "Digest " + "x" * 5000)
    check(answer.startswith(b"HTTP/1.1 431"), f"oversized credentials: {answer[:200]!r}")

with content_proxy(auth_users=USERS, auth_type=3) as site:
    proxy, origin = site["proxy"], f"http://127.0.0.1:{site['echo']}"
    answer = ask(proxy, f"{origin}/echo")
    lines = challenges(answer, "Proxy-Authenticate")
    check(len(lines) == 2 and lines[0] == 'Basic realm="Ky Proxy Server"' and lines[1].startswith("Digest "),
          f"Basic or Digest: Basic first: {lines}")
    for option in ("--proxy-basic", "--proxy-digest", "--proxy-anyauth"):
        code, out = curl(proxy, option, "-U", "bob:other", f"{origin}/echo")
        check(out.startswith(b"HTTP/1.1 200") or b"\r\n\r\nHTTP/1.1 200" in out, f"{option}: {out[:300]!r}")

for keep_alive in ("1", "0"):
    with content_proxy(auth_users=USERS, auth_type=4, keep_alive=keep_alive == "1") as site:
        proxy, origin, data = site["proxy"], f"http://127.0.0.1:{site['echo']}", site["data"]
        answer = ask(proxy, f"{origin}/echo")
        check(answer.startswith(b"HTTP/1.1 407") and challenges(answer, "Proxy-Authenticate") == ["NTLM"],
              f"NTLM asked: {answer[:300]!r}")
        set_account(data, "User", "Password")  # the running engine reads it at the next login
        done = subprocess.run(["curl", "-s", "-v", "--max-time", "20", "-x", f"http://127.0.0.1:{proxy}", "--proxy-ntlm",
                               "-U", "User:Password", f"{origin}/echo?one", f"{origin}/echo?two"],
                              capture_output=True)
        log = done.stderr.decode("latin-1")
        check(done.stdout.count(b"GET /echo?") == 2 and log.count("< HTTP/1.1 200") == 2,
              f"NTLM, keep-alive {keep_alive}: two URLs pass: {log[-1500:]}")
        # The challenge keeps its connection open even with keep-alive off;
        # with keep-alive on, the login then holds for the next URL too.
        handshakes = 1 if keep_alive == "1" else 2
        check(log.count("Proxy-Authorization: NTLM") == 2 * handshakes and
              log.count("Connected to 127.0.0.1") == handshakes,
              f"NTLM, keep-alive {keep_alive}: {handshakes} handshake(s), one connection each: {log[-1500:]}")
        code, out = curl(proxy, "--proxy-ntlm", "-U", "User:wrong", f"{origin}/echo")
        check(b"HTTP/1.1 407" in out and b"HTTP/1.1 200" not in out, f"NTLM, wrong password: {out[:300]!r}")

finish()
