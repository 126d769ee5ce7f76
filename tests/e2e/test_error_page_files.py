"""An error page is a regular file, on both proxies: SET_RPROXY_ERROR_PAGES
and SET_CPROXY_ERROR_PAGES answer "false" for /proc/self/environ, a /sys
file, a device, a folder or a missing file, and the page set before is
still what anonymous clients get with a 404."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import Admin, TempFolder, check, declared, finish, need_tools  # noqa: E402
import cp_setup  # noqa: E402
import rp_setup  # noqa: E402

need_tools("curl", "xmllint")

BAD = ["/proc/self/environ", "/sys/kernel/mm/transparent_hugepage/enabled", "/dev/zero", "/etc", "/missing/page.htm"]


def site_404(site):
    head, body = rp_setup.head_and_body(site["http"], "/", host="dead.test")
    return head.split("\r\n")[0], body


def proxy_404(proxy):
    code, out = cp_setup.curl(proxy["proxy"], f"http://127.0.0.1:{proxy['dead']}/")
    head, body = cp_setup.parts(out)
    return head.split("\r\n")[0], body


def check_pages(name, info, word, fields, get_404):
    admin = Admin(info["admin"][0])
    kind, answer = admin.ask(word, declared(word, **fields, Error404Page=PAGE))
    check(answer == {"result": "true"}, f"{name}: a page file: {kind} {answer}")
    status, body = get_404(info)
    check(" 404 " in status and body == b"<p>our own page</p>", f"{name}: the page set: {status} {body[:80]!r}")
    for bad in BAD:
        kind, answer = admin.ask(word, declared(word, **fields, Error404Page=bad))
        check(answer == {"result": "false"}, f"{name}: {bad}: {kind} {answer}")
        status, body = get_404(info)
        check(" 404 " in status and body == b"<p>our own page</p>", f"{name}: after {bad}: {status} {body[:80]!r}")
    kind, answer = admin.ask(word.replace("SET_", "GET_"), [("serverName", fields["serverName"])] +
                             ([("domainName", "")] if "domainName" in fields else []))
    check(answer.get("Error404Page") == PAGE, f"{name}: the stored page: {answer}")


with TempFolder() as pages:
    PAGE = os.path.join(pages, "404.htm")
    with open(PAGE, "wb") as f:
        f.write(b"<p>our own page</p>")
    os.chmod(pages, 0o755)

    with rp_setup.reverse_proxy_site([("http://dead.test/", "TargetServers={dead}\n")]) as site:
        check_pages("site", site, "SET_RPROXY_ERROR_PAGES", {"serverName": "rp", "domainName": ""}, site_404)

    with cp_setup.content_proxy() as proxy:
        check_pages("content proxy", proxy, "SET_CPROXY_ERROR_PAGES", {"serverName": "cp"}, proxy_404)

finish()
