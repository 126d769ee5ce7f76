"""Headless Chromium through a content proxy: an https page from a TLS nginx
renders through a CONNECT tunnel, and a page whose visible text holds one
of the proxy's content keywords shows the proxy's 403 page instead of the
page. Screenshots go to the build folder
(e2e-output/content_proxy_chromium_https/)."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import BIN_DIR, TempFolder, check, finish, make_certificate, skip, stop_peer  # noqa: E402
from cp_setup import NGINX, content_proxy, start_nginx  # noqa: E402
from devtools import CHROMIUM, Browser  # noqa: E402

if CHROMIUM is None:
    skip("chromium is not installed")
if not os.path.exists(NGINX):
    skip("nginx is not installed")

out_dir = os.path.join(os.path.dirname(BIN_DIR.rstrip("/")) or ".", "e2e-output", "content_proxy_chromium_https")
os.makedirs(out_dir, exist_ok=True)
STYLE = "font: 28px sans-serif; margin: 30px; background: #2a9d8f; color: #fff"


def page(title, text):
    return f"<!DOCTYPE html><html><head><title>{title}</title></head><body style='{STYLE}'>{text}</body></html>\n"


def served(web, path):
    with open(os.path.join(web, "access.log")) as f:
        return [line for line in f.read().splitlines() if f" {path} " in line and line.split(" ")[1] == "200"]


with TempFolder() as work, TempFolder() as tls_web:
    tls_nginx, tls_port, tls_www = start_nginx(tls_web, make_certificate(work))
    try:
        with open(os.path.join(tls_www, "secure.html"), "w") as f:
            f.write(page("secure", "<h1 id=done>An https page through the tunnel</h1>"))
        settings = f"ConnectPorts={tls_port}\nContentFilterEnabled=1\nContentFilterKeywords=forbidden;\n"
        with content_proxy(extra_settings=settings) as site, TempFolder() as profile:
            with open(os.path.join(site["www"], "blocked.html"), "w") as f:
                f.write(page("blocked", "<h1 id=done>A <b>FORBIDDEN</b> page</h1>"))
            args = [f"--proxy-server=http://127.0.0.1:{site['proxy']}", "--proxy-bypass-list=<-loopback>",
                    "--ignore-certificate-errors"]
            with Browser(profile, args) as browser:
                devtools = browser.devtools
                session = devtools.new_page()
                devtools.call("Page.navigate", session, url=f"https://127.0.0.1:{tls_port}/secure.html")
                check(devtools.wait_for(session, "!!document.getElementById('done')", timeout=20),
                      "the https page through the tunnel")
                devtools.screenshot(session, os.path.join(out_dir, "https-through-connect.png"))
                check(served(tls_web, "/secure.html"), "the TLS nginx served the page")

                devtools.call("Page.navigate", session, url=f"http://127.0.0.1:{site['nginx']}/blocked.html")
                check(devtools.wait_for(session, "document.body && document.body.innerText.includes('Blocked')",
                                        timeout=20), "the proxy's 403 page")
                text = devtools.evaluate(session, "document.body.innerText")
                check("FORBIDDEN" not in text and not devtools.evaluate(session, "!!document.getElementById('done')"),
                      f"the blocked page's text shows: {text[:300]!r}")
                devtools.screenshot(session, os.path.join(out_dir, "keyword-blocked.png"))
    finally:
        stop_peer(tls_nginx)

print(f"screenshots in {out_dir}")
finish()
