"""Headless Chromium logs in to a site through its HTML form: it opens a
protected page, gets the rule's form, fills it in and submits it (driven
over --remote-debugging-pipe), follows the redirect with the login cookie
and renders the back end's page; the cookie is HttpOnly and SameSite=Lax.
Screenshots of the form and of the page behind it go to the build folder
(e2e-output/site_form_login/).

Not a ctest scenario (this folder is not collected): run it by hand with
KY_BIN_DIR pointing at a build's bin/ folder."""
import base64
import fcntl
import json
import os
import select
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from kyharness import BIN_DIR, TempFolder, check, finish, scramble, skip  # noqa: E402
from rp_setup import reverse_proxy_site  # noqa: E402

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
if CHROMIUM is None:
    skip("chromium is not installed")

FORM = b"""<!DOCTYPE html><html><head><title>Log in</title></head>
<body style="font: 24px sans-serif; margin: 40px"><h1>Please log in</h1>
<form method="post" action="HTMLAuthLogin.do?/echo?from=form">
<p>User <input name="Username"></p><p>Password <input name="Password" type="password"></p>
<p><button type="submit">Log in</button></p></form></body></html>
"""
RULES = [("http://form.test/", "TargetServers={one}\nAuthType=5\nAuthHTMLFormPath={data}/form.htm\n"
          "AuthUserData=alice*" + scramble("s3 cr&t").decode("latin-1") + "\n")]


class DevTools:
    """The browser's DevTools protocol over its pipe (NUL-ended JSON)."""

    def __init__(self, to_browser, from_browser):
        self.out, self.inp, self.next_id, self.buffer = to_browser, from_browser, 0, b""

    def call(self, method, session=None, timeout=30, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self.out, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            while b"\0" not in self.buffer:
                if not select.select([self.inp], [], [], max(0.0, deadline - time.monotonic()))[0]:
                    raise TimeoutError(method)
                piece = os.read(self.inp, 1 << 20)
                if not piece:
                    raise EOFError("the browser closed its pipe")
                self.buffer += piece
            raw, self.buffer = self.buffer.split(b"\0", 1)
            answer = json.loads(raw)
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError(f"{method}: {answer['error']}")
                return answer.get("result", {})
        raise TimeoutError(method)


def wait_for(devtools, session, expression, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        result = devtools.call("Runtime.evaluate", session, expression=expression, returnByValue=True)
        if result.get("result", {}).get("value"):
            return True
        time.sleep(0.2)
    return False


def screenshot(devtools, session, path):
    data = base64.b64decode(devtools.call("Page.captureScreenshot", session, format="png")["data"])
    with open(path, "wb") as f:
        f.write(data)
    return data


out_dir = os.path.join(os.path.dirname(BIN_DIR.rstrip("/")) or ".", "e2e-output", "site_form_login")
os.makedirs(out_dir, exist_ok=True)


def prepare(info):
    with open(os.path.join(info["data"], "form.htm"), "wb") as f:
        f.write(FORM)


with reverse_proxy_site(RULES, before_start=prepare) as site, TempFolder() as profile:
    port = site["http"]
    # The browser's ends above 4, so that the shell's redirections cannot
    # overwrite one with the other.
    to_browser_read, to_browser = os.pipe()
    from_browser, from_browser_write = os.pipe()
    high = [fcntl.fcntl(low, fcntl.F_DUPFD, 10) for low in (to_browser_read, from_browser_write)]
    os.close(to_browser_read)
    os.close(from_browser_write)
    to_browser_read, from_browser_write = high
    # The browser reads commands on its descriptor 3 and answers on 4.
    browser = subprocess.Popen(
        ["bash", "-c", f'exec "$0" "$@" 3<&{to_browser_read} 4>&{from_browser_write}', CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-sync",
         "--disable-background-networking", "--disable-component-update", "--disable-dev-shm-usage",
         f"--user-data-dir={profile}", "--remote-debugging-pipe", "--window-size=800,600",
         "--host-resolver-rules=MAP form.test 127.0.0.1", "about:blank"],
        pass_fds=(to_browser_read, from_browser_write), cwd=profile, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(to_browser_read)
    os.close(from_browser_write)
    try:
        devtools = DevTools(to_browser, from_browser)
        target = devtools.call("Target.createTarget", url="about:blank")["targetId"]
        session = devtools.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        devtools.call("Page.enable", session)
        devtools.call("Page.navigate", session, url=f"http://form.test:{port}/echo?first=1")
        check(wait_for(devtools, session, "!!document.querySelector('input[name=Username]')"), "the login form")
        screenshot(devtools, session, os.path.join(out_dir, "form.png"))
        devtools.call("Runtime.evaluate", session, expression=(
            "document.querySelector('input[name=Username]').value = 'alice';"
            "document.querySelector('input[name=Password]').value = 's3 cr&t';"
            "document.querySelector('form').submit();"))
        check(wait_for(devtools, session, "document.body.innerText.includes('GET /echo?from=form')"),
              "the page behind the login")
        shot = screenshot(devtools, session, os.path.join(out_dir, "page.png"))
        check(shot[:8] == b"\x89PNG\r\n\x1a\n", "the screenshot is a PNG")
        cookies = devtools.call("Network.getCookies", session, urls=[f"http://form.test:{port}/"])["cookies"]
        login = [c for c in cookies if c["name"] == "KyRPAuthLogin"]
        check(len(login) == 1 and login[0]["httpOnly"] and login[0].get("sameSite") == "Lax"
              and "alice" not in login[0]["value"], f"the login cookie: {login}")
        text = devtools.call("Runtime.evaluate", session, expression="document.body.innerText",
                             returnByValue=True)["result"]["value"]
        check("KyRPAuthLogin" not in text, "the back end never sees the login cookie")
        print(f"screenshots in {out_dir}")
    finally:
        browser.kill()
        browser.wait()

finish()
