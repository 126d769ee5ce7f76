"""Headless Chromium logs in to a site through its HTML form: it opens a
protected page, gets the rule's form, fills it in and submits it (driven
over --remote-debugging-pipe), follows the redirect with the login cookie
and renders the back end's page; the cookie is HttpOnly and SameSite=Lax.
Screenshots of the form and of the page behind it go to the build folder
(e2e-output/site_form_login/)."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import BIN_DIR, TempFolder, check, finish, scramble, skip  # noqa: E402
from rp_setup import reverse_proxy_site  # noqa: E402
from devtools import CHROMIUM, Browser  # noqa: E402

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


out_dir = os.path.join(os.path.dirname(BIN_DIR.rstrip("/")) or ".", "e2e-output", "site_form_login")
os.makedirs(out_dir, exist_ok=True)


def prepare(info):
    with open(os.path.join(info["data"], "form.htm"), "wb") as f:
        f.write(FORM)


with reverse_proxy_site(RULES, before_start=prepare) as site, TempFolder() as profile:
    port = site["http"]
    with Browser(profile, ["--host-resolver-rules=MAP form.test 127.0.0.1"]) as browser:
        devtools = browser.devtools
        session = devtools.new_page()
        devtools.call("Page.navigate", session, url=f"http://form.test:{port}/echo?first=1")
        check(devtools.wait_for(session, "!!document.querySelector('input[name=Username]')"), "the login form")
        devtools.screenshot(session, os.path.join(out_dir, "form.png"))
        devtools.call("Runtime.evaluate", session, expression=(
            "document.querySelector('input[name=Username]').value = 'alice';"
            "document.querySelector('input[name=Password]').value = 's3 cr&t';"
            "document.querySelector('form').submit();"))
        check(devtools.wait_for(session, "document.body.innerText.includes('GET /echo?from=form')"),
              "the page behind the login")
        shot = devtools.screenshot(session, os.path.join(out_dir, "page.png"))
        check(shot[:8] == b"\x89PNG\r\n\x1a\n", "the screenshot is a PNG")
        cookies = devtools.call("Network.getCookies", session, urls=[f"http://form.test:{port}/"])["cookies"]
        login = [c for c in cookies if c["name"] == "KyRPAuthLogin"]
        check(len(login) == 1 and login[0]["httpOnly"] and login[0].get("sameSite") == "Lax"
              and "alice" not in login[0]["value"], f"the login cookie: {login}")
        text = devtools.call("Runtime.evaluate", session, expression="document.body.innerText",
                             returnByValue=True)["result"]["value"]
        check("KyRPAuthLogin" not in text, "the back end never sees the login cookie")
        print(f"screenshots in {out_dir}")

finish()
