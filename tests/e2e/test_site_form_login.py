"""The HTML-form login of a site (rule types 5 and 6) with curl's cookie
jar and raw requests: a request without a login gets the rule's form (200);
the posted form (URL-encoded fields) is checked against the rule's users
(type 5) or the host's accounts through PAM (type 6, pam_exec in a PAM
folder of the scenario's own); a right pair gets a 302 to the local return
path with an opaque HttpOnly, SameSite=Lax token (Secure on HTTPS), a wrong
one the form again. The token opens only its own rule, an expired or
unknown one shows the form, a login body over 8 KiB gets 400 and the
close. While PAM checks, the connection's next request waits its turn and
other connections are served. No password or token reaches a file or the
engine's output."""
import html
import os
import re
import socket
import sys
import threading
import time
from urllib.parse import quote_plus

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish, raw_exchange, scramble, split_answers  # noqa: E402
from rp_setup import KEEP_ALIVE, curl, reverse_proxy_site  # noqa: E402

# pam_exec forks the engine while its other threads run. The sanitizer
# build's allocator is not safe across a fork: a child forked while another
# thread kept an allocation's call stack under the sanitizer's lock waits
# for that lock for ever (and spins). Allocations keep no call stack here,
# so that lock is not taken; the release build ignores the setting.
os.environ["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "malloc_context_size=0"]))

FORM_PASSWORD = "s3 cr&t=%"
PAM_PASSWORD = "pam pass"
USERS = "AuthUserData=alice*" + scramble(FORM_PASSWORD).decode("latin-1") + "\n"
FORM = b'<html><body><form method="post" action="HTMLAuthLogin.do?/echo"><input name="Username">' \
       b'<input name="Password" type="password"></form></body></html>'
W3C_LOG = ("HTTPLogMode=2\nFileLoggingEnabled=1\nHTTPLogFileELFF={data}/w3c.log\n"
           + "".join(f"LogField {i}=1\n" for i in range(22)))
FORM_RULE = "TargetServers={one}\nAuthType=5\nAuthHTMLFormPath={data}/form.htm\n" + USERS
PAM_RULE = ("TargetServers={one}\nAuthType=6\nAuthHTMLFormPath={data}/form.htm\n"
            "HTTPLogMode=1\nFileLoggingEnabled=1\nHTTPLogFile={data}/trace.log\n")
RULES = [("http://form.test/", FORM_RULE + W3C_LOG), ("ssl://form.test/", FORM_RULE),
         ("http://pam.test/private/", PAM_RULE), ("http://open.test/", "TargetServers={one}\n"),
         # No form page set: the default file in the data folder, which is missing.
         ("http://builtin.test/area/", "TargetServers={one}\nAuthType=5\n" + USERS)]
# pam_exec runs the script with the password on its standard input; the
# "slow" users take their time.
PAM_SCRIPT = """#!/bin/sh
echo "$PAM_USER" >> {folder}/calls
IFS= read -r password || true
password=$(printf '%s' "$password" | tr -d '\\000')
case "$PAM_USER" in slow*) sleep 2 ;; esac
case "$PAM_USER" in carol|dave|slow|slow2) [ "$password" = '{password}' ] && exit 0 ;; esac
exit 1
"""
TOKEN = re.compile(r"KyRPAuthLogin=([0-9a-f]{64})")


def prepare(info):
    data = info["data"]
    with open(os.path.join(data, "form.htm"), "wb") as f:
        f.write(FORM)
    pam = os.path.join(data, "pam.d")
    os.makedirs(pam, mode=0o700)
    with open(os.path.join(pam, "kytest"), "w") as f:
        f.write(f"auth required pam_exec.so quiet expose_authtok {data}/check.sh\naccount required pam_permit.so\n")
    with open(os.path.join(data, "check.sh"), "w") as f:
        f.write(PAM_SCRIPT.format(folder=data, password=PAM_PASSWORD))
    os.chmod(os.path.join(data, "check.sh"), 0o700)
    ky_ini = os.path.join(data, "Ky.ini")
    with open(ky_ini, "rb") as f:
        text = f.read()
    text = text.replace(b"[ServerData]\r\n", f"[ServerData]\r\nPamService=kytest\r\nPamConfigFolder={pam}\r\n"
                        .encode(), 1)
    with open(ky_ini, "wb") as f:
        f.write(text)


def login_body(user, password, pad=0):
    body = f"Username={quote_plus(user)}&Password={quote_plus(password)}"
    return body + (f"&pad={'x' * (pad - len(body) - 5)}" if pad else "")


def post(host, path, body, close=True):
    head = (f"POST {path} HTTP/1.1\r\nHost: {host}\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            f"Content-Length: {len(body)}\r\n")
    return (head + ("Connection: close\r\n" if close else "") + "\r\n" + body).encode()


def get(host, path, cookie=None, close=True, method="GET"):
    lines = f"{method} {path} HTTP/1.1\r\nHost: {host}\r\n"
    if cookie:
        lines += f"Cookie: {cookie}\r\n"
    return (lines + ("Connection: close\r\n" if close else "") + "\r\n").encode()


def answers(port, data, timeout=15):
    out, closed = raw_exchange(port, data, timeout=timeout)
    return split_answers(out), closed


def is_form(answer):
    head, body = answer
    return head.startswith("HTTP/1.1 200 Ok\r\n") and body == FORM and "Set-Cookie" not in head


def header(head, name):
    found = re.search(rf"\r\n{name}: ([^\r]*)", head)
    return found.group(1) if found else None


def pam_calls(data):
    try:
        with open(os.path.join(data, "calls")) as f:
            return f.read().split()
    except FileNotFoundError:
        return []


listener = KEEP_ALIVE.replace("Request Timeout=3", "Request Timeout=10")
with reverse_proxy_site(RULES, listener=listener, before_start=prepare) as site:
    port, data, engine = site["http"], site["data"], site["engine"]
    base = f"http://127.0.0.1:{port}"
    tokens = []

    # ---- type 5: the rule's users ----
    # No login: the rule's form, with no challenge; HEAD gets its head alone.
    (form, ), _ = answers(port, get("form.test", "/echo?q=1"))
    check(is_form(form) and "WWW-Authenticate" not in form[0] and header(form[0], "Content-Type") == "text/html"
          and header(form[0], "Cache-Control") == "private", f"the login form: {form!r}")
    out, _ = raw_exchange(port, get("form.test", "/echo", method="HEAD"))
    check(out.startswith(b"HTTP/1.1 200 Ok\r\n") and f"Content-Length: {len(FORM)}\r\n".encode() in out
          and out.endswith(b"\r\n\r\n"), f"HEAD of a protected page: {out!r}")

    # The jar: the login POST (fields URL-encoded), its redirect, and the page behind it.
    jar = os.path.join(data, "cookies.jar")
    code, out = curl("-i", "-L", "-c", jar, "-b", jar, "-H", "Host: form.test", "--data-urlencode", "Username=alice",
                     "--data-urlencode", f"Password={FORM_PASSWORD}", f"{base}/HTMLAuthLogin.do?/echo%3Fq%3D1")
    text = out.decode("latin-1")
    redirect = text.split("\r\n\r\n", 1)[0]
    cookie = header(redirect, "Set-Cookie") or ""
    token = TOKEN.search(cookie)
    check(redirect.startswith("HTTP/1.1 302 Redirecting..\r\nLocation: /echo?q=1\r\nSet-Cookie: ")
          and "X-Backend" not in redirect and header(redirect, "Content-Length") == "0", f"login redirect: {redirect!r}")
    check(token is not None and cookie == f"KyRPAuthLogin={token.group(1)}; Path=/; Max-Age=3600; HttpOnly; "
          "SameSite=Lax", f"login cookie: {cookie!r}")
    check(text.count("X-Backend: one") == 1 and '"GET /echo?q=1 HTTP/1.1"' in text and "KyRPAuthLogin" not in
          text.split("X-Backend", 1)[-1], f"the page behind the login, without the token: {text[-600:]!r}")
    tokens.append(token.group(1) if token else "")
    with open(jar) as f:
        jar_lines = [line for line in f.read().splitlines() if "KyRPAuthLogin" in line]
    check(len(jar_lines) == 1 and jar_lines[0].startswith("#HttpOnly_"), f"the jar keeps it HttpOnly: {jar_lines}")
    code, out = curl("-b", jar, "-H", "Host: form.test", f"{base}/echo?again=1")
    check(b'"GET /echo?again=1 HTTP/1.1"' in out, f"the jar's next request passes: {out[:200]!r}")

    # The jar's session expired: the browser sends nothing, the form comes back.
    fields = jar_lines[0].split("\t")
    fields[4] = str(int(time.time()) - 60)
    with open(jar, "w") as f:
        f.write("\t".join(fields) + "\n")
    code, out = curl("-b", jar, "-H", "Host: form.test", f"{base}/echo")
    check(out == FORM, f"an expired session shows the form: {out[:200]!r}")
    os.remove(jar)

    # Refused logins get the form again, the connection kept: wrong
    # password, unknown user, the fields of another form, no body.
    refused = [login_body("alice", "wrong"), login_body("mallory", FORM_PASSWORD),
               f"user=alice&pass={quote_plus(FORM_PASSWORD)}", ""]
    stream = b"".join(post("form.test", "/HTMLAuthLogin.do?/echo", body, close=False) for body in refused)
    got, _ = answers(port, stream + get("form.test", "/echo"))
    check(len(got) == len(refused) + 1 and all(is_form(a) for a in got), f"refused logins: {got!r}")

    # Unknown or forged tokens show the form; the return path stays on this site.
    for cookie in ("KyRPAuthLogin=" + "0" * 64, "KyRPAuthLogin=alice:" + FORM_PASSWORD):
        (answer, ), _ = answers(port, get("form.test", "/echo", cookie))
        check(is_form(answer), f"token {cookie!r}: {answer!r}")
    for query, location in (("//evil.test/x", "/"), ("/%2Fevil.test", "/"), ("https://evil.test/", "/"),
                            ("/a%20b?c=d", "/a%20b?c=d")):
        (answer, ), _ = answers(port, post("form.test", "/HTMLAuthLogin.do?" + query,
                                           login_body("alice", FORM_PASSWORD)))
        check(header(answer[0], "Location") == location, f"return path {query!r}: {answer[0]!r}")

    # A body that comes in pieces is read whole before the check.
    request = post("form.test", "/HTMLAuthLogin.do?/pieces", login_body("alice", FORM_PASSWORD))
    cut = request.index(b"&Password=") + 12
    with socket.create_connection(("127.0.0.1", port), timeout=15) as s:
        s.sendall(request[:cut])
        time.sleep(0.5)
        s.sendall(request[cut:])
        out = s.recv(65536)
    check(out.startswith(b"HTTP/1.1 302 ") and b"Location: /pieces\r\n" in out, f"a login body in pieces: {out!r}")

    # A login body: up to 8 KiB is read; over it, 400 and the close.
    (answer, ), _ = answers(port, post("form.test", "/HTMLAuthLogin.do?/", login_body("alice", FORM_PASSWORD, 8192)))
    check(answer[0].startswith("HTTP/1.1 302 "), f"an 8 KiB login body: {answer[0]!r}")
    out, closed = raw_exchange(port, post("form.test", "/HTMLAuthLogin.do?/", login_body("alice", FORM_PASSWORD, 8193),
                                          close=False) + get("form.test", "/echo"))
    check(out.startswith(b"HTTP/1.1 400 ") and out.count(b"HTTP/1.1") == 1 and closed,
          f"a login body over 8 KiB: {out[:200]!r}, closed {closed}")

    # On HTTPS the cookie is Secure.
    code, out = curl("-i", "--resolve", f"form.test:{site['https']}:127.0.0.1", "--data",
                     login_body("alice", FORM_PASSWORD), f"https://form.test:{site['https']}/HTMLAuthLogin.do?/")
    cookie = header(out.decode("latin-1"), "Set-Cookie") or ""
    check(cookie.endswith("; HttpOnly; SameSite=Lax; Secure"), f"the HTTPS login cookie: {cookie!r}")
    tokens += TOKEN.findall(cookie)

    # No form page file: the built-in form, whose action a browser posts to
    # (a wrong pair gets it again, for the same return path), then back
    # where the client was going.
    def builtin_form(out):
        action = re.search(rb'<form method="post" action="([^"]+)">', out)
        ok = action is not None and b'<input name="Username"' in out and b'name="Password" type="password"' in out
        return html.unescape(action.group(1).decode()) if ok else None

    code, out = curl("-H", "Host: builtin.test", f"{base}/area/echo?q=1&r=%2F")
    action = builtin_form(out)
    check(code == 0 and action == "/area/HTMLAuthLogin.do?/area/echo%3Fq%3D1%26r%3D%252F",
          f"the built-in form: curl {code}, {out[:400]!r}")
    for password, wanted in (("wrong", None), (FORM_PASSWORD, "/area/echo?q=1&r=%2F")):
        code, out = curl("-i", "-H", "Host: builtin.test", "--data-urlencode", "Username=alice", "--data-urlencode",
                         f"Password={password}", f"{base}{action}")
        head = out.decode("latin-1").split("\r\n\r\n", 1)[0]
        if wanted is None:
            check(head.startswith("HTTP/1.1 200 ") and builtin_form(out) == action, f"a wrong pair: {out[:400]!r}")
        else:
            check(head.startswith("HTTP/1.1 302 ") and header(head, "Location") == wanted
                  and TOKEN.search(header(head, "Set-Cookie") or "") is not None, f"the built-in form's login: {head!r}")

    # ---- type 6: the host's accounts through PAM ----
    (answer, ), _ = answers(port, post("pam.test", "/private/HTMLAuthLogin.do?/private/echo",
                                       login_body("carol", PAM_PASSWORD)))
    cookie = header(answer[0], "Set-Cookie") or ""
    pam_token = TOKEN.search(cookie)
    check(answer[0].startswith("HTTP/1.1 302 ") and header(answer[0], "Location") == "/private/echo"
          and "; Path=/private/;" in cookie and pam_token is not None, f"a PAM login: {answer[0]!r}")
    pam_token = pam_token.group(1) if pam_token else ""
    tokens.append(pam_token)
    (answer, ), _ = answers(port, get("pam.test", "/private/echo", f"a=1; KyRPAuthLogin={pam_token}; b=2"))
    check(answer[0].startswith("HTTP/1.1 200 OK") and "X-Backend: one" in answer[0]
          and b"KyRPAuthLogin" not in answer[1] and re.search(rb'"Cookie: a=1; +b=2"', answer[1]),
          f"the PAM login passes: {answer!r}")
    # Each token opens its own rule only.
    for host, path, token in (("pam.test", "/private/echo", tokens[0]), ("form.test", "/echo", pam_token)):
        (answer, ), _ = answers(port, get(host, path, f"KyRPAuthLogin={token}"))
        check(is_form(answer), f"a token of another rule on {host}: {answer!r}")
    # A wrong password fails in PAM; an empty one never reaches it.
    calls = len(pam_calls(data))
    for user, password, asked in (("carol", "wrong", 1), ("carol", "", 0)):
        (answer, ), _ = answers(port, post("pam.test", "/private/HTMLAuthLogin.do?/", login_body(user, password)))
        check(is_form(answer), f"PAM refuses {user}/{password!r}: {answer!r}")
        check(len(pam_calls(data)) == calls + asked, f"PAM asked for {user}/{password!r}: {pam_calls(data)}")
        calls = len(pam_calls(data))

    # While PAM checks, the next request of the connection waits its turn
    # (its bytes are not the body) and other connections are served.
    slow_login = post("pam.test", "/private/HTMLAuthLogin.do?/private/", login_body("slow", PAM_PASSWORD), close=False)
    result = {}

    def pipelined():
        started = time.monotonic()
        result["answers"], _ = answers(port, slow_login + get("pam.test", "/private/echo"), timeout=30)
        result["seconds"] = time.monotonic() - started

    worker = threading.Thread(target=pipelined)
    worker.start()
    time.sleep(0.3)
    started = time.monotonic()
    code, out = curl("-H", "Host: open.test", f"{base}/echo")
    meanwhile = time.monotonic() - started
    worker.join()
    got = result.get("answers", [])
    check(b'"GET /echo HTTP/1.1"' in out and meanwhile < 1.5 and "seconds" in result
          and result["seconds"] > 1.9, f"served during the check: {meanwhile:.2f}s, check {result.get('seconds')}")
    check(len(got) == 2 and got[0][0].startswith("HTTP/1.1 302 ") and is_form(got[1]),
          f"the request behind a pending check: {got!r}")
    # A client gone before the verdict: its resume finds nothing.
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(post("pam.test", "/private/HTMLAuthLogin.do?/", login_body("slow2", PAM_PASSWORD)))
    time.sleep(2.5)
    (answer, ), _ = answers(port, get("open.test", "/echo"))
    check(answer[0].startswith("HTTP/1.1 200 OK"), f"after a client left during the check: {answer[0]!r}")

    # Without PAM (its file taken away) the host's accounts refuse every login.
    os.remove(os.path.join(data, "pam.d", "kytest"))
    (answer, ), _ = answers(port, post("pam.test", "/private/HTMLAuthLogin.do?/", login_body("dave", PAM_PASSWORD)))
    check(is_form(answer) and "dave" not in pam_calls(data), f"no PAM: {answer!r}")

    check(engine.stop() == 0, "engine exit code")
    # No password nor token in any file of the data folder or the engine's output.
    secrets = [FORM_PASSWORD, quote_plus(FORM_PASSWORD), PAM_PASSWORD, quote_plus(PAM_PASSWORD)] + \
        [t for t in tokens if t]
    check(len(tokens) == 3 and all(tokens), f"tokens seen: {tokens}")
    leaks = []
    for folder, _, files in os.walk(data):
        for name in files:
            if name == "check.sh":
                continue
            with open(os.path.join(folder, name), "rb") as f:
                content = f.read().decode("latin-1")
            leaks += [(name, s) for s in secrets if s in content]
    leaks += [("stderr", s) for s in secrets if s in engine.stderr()]
    check(not leaks, f"secrets written: {leaks}")
    with open(os.path.join(data, "w3c.log"), "rb") as f:
        w3c = f.read().decode("latin-1")
    check(" alice " in w3c and "HTMLAuthLogin.do" in w3c, f"the W3C log names the user: {w3c[-400:]!r}")

finish()
