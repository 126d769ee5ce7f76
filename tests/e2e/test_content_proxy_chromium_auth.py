"""Headless Chromium through a content proxy that asks for Digest, then for
NTLM proxy credentials: the browser's own Digest and NTLM (NTLMv2) answer
the 407 with the credentials it is handed over DevTools, and the page from
nginx renders. A wrong password is asked for again, never let through.
Screenshots go to the build folder (e2e-output/content_proxy_chromium_auth/)."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import BIN_DIR, TempFolder, check, finish, skip  # noqa: E402
from cp_setup import NGINX, content_proxy  # noqa: E402
from authclients import set_account  # noqa: E402
from devtools import CHROMIUM, Browser  # noqa: E402

if CHROMIUM is None:
    skip("chromium is not installed")
if not os.path.exists(NGINX):
    skip("nginx is not installed")

out_dir = os.path.join(os.path.dirname(BIN_DIR.rstrip("/")) or ".", "e2e-output", "content_proxy_chromium_auth")
os.makedirs(out_dir, exist_ok=True)
PAGE = ("<!DOCTYPE html><html><head><title>{0}</title></head><body style='font: 28px sans-serif; margin: 30px;"
        " background: #264653; color: #fff'><h1 id=done>{0} through the proxy</h1></body></html>\n")


def browse(site, scheme, user, password):
    """Opens the page through the proxy, answering every credentials
    question with user and password. Returns whether the page rendered, the
    schemes Chromium was asked for and the screenshot's path."""
    with open(os.path.join(site["www"], f"{scheme}.html"), "w") as f:
        f.write(PAGE.format(scheme))
    asked = []
    with TempFolder() as profile, Browser(profile, [f"--proxy-server=http://127.0.0.1:{site['proxy']}",
                                                    "--proxy-bypass-list=<-loopback>"]) as browser:
        devtools = browser.devtools
        session = devtools.new_page()

        def answer(event):
            params, method = event.get("params", {}), event["method"]
            if method == "Fetch.requestPaused":
                devtools.send("Fetch.continueRequest", event.get("sessionId"), requestId=params["requestId"])
            elif method == "Fetch.authRequired":
                challenge = params["authChallenge"]
                asked.append((challenge["source"], challenge["scheme"].lower()))
                # A wrong password is given up on after its second refusal.
                response = {"response": "ProvideCredentials", "username": user, "password": password}
                if len(asked) > 2:
                    response = {"response": "CancelAuth"}
                devtools.send("Fetch.continueWithAuth", event.get("sessionId"), requestId=params["requestId"],
                              authChallengeResponse=response)

        devtools.on_event = answer
        devtools.call("Fetch.enable", session, handleAuthRequests=True)
        devtools.call("Page.navigate", session, url=f"http://127.0.0.1:{site['nginx']}/{scheme}.html")
        # The page, or what the browser shows once it gave up.
        devtools.wait_for(session, "!!document.getElementById('done') || (document.readyState == 'complete'"
                                   " && document.URL.startsWith('http'))", timeout=20)
        rendered = devtools.evaluate(session, "!!document.getElementById('done')")
        shot = os.path.join(out_dir, f"{scheme}-{'right' if rendered else 'refused'}.png")
        devtools.screenshot(session, shot)
    return rendered, asked, shot


def served(site, scheme):
    with open(os.path.join(site["web"], "access.log")) as f:
        return [line for line in f.read().splitlines() if f" /{scheme}.html " in line and line.split(" ")[1] == "200"]


with content_proxy(auth_users=[("alice", "s3 cr&t")], auth_type=2) as site:
    rendered, asked, shot = browse(site, "digest", "alice", "s3 cr&t")
    check(rendered and asked and asked[0] == ("Proxy", "digest"), f"Digest: rendered {rendered}, asked {asked}")
    check(served(site, "digest"), "Digest: nginx served the page")
    rendered, asked, _ = browse(site, "digest", "alice", "wrong")
    check(not rendered and len(asked) >= 2, f"Digest, wrong password: rendered {rendered}, asked {asked}")

with content_proxy(auth_users=[("alice", "s3 cr&t")], auth_type=4) as site:
    set_account(site["data"], "User", "Pass word")
    rendered, asked, shot = browse(site, "ntlm", "User", "Pass word")
    check(rendered and asked and asked[0] == ("Proxy", "ntlm"), f"NTLM: rendered {rendered}, asked {asked}")
    check(served(site, "ntlm"), "NTLM: nginx served the page")
    rendered, asked, _ = browse(site, "ntlm", "User", "wrong")
    check(not rendered and len(asked) >= 2, f"NTLM, wrong password: rendered {rendered}, asked {asked}")

print(f"screenshots in {out_dir}")
finish()
