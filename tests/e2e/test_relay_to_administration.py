"""No relay of the engine reaches its own administration. Without a
password the administration serves root and the engine's own account on
this machine; a connection the engine opens for a client (a site's back
end, a back end a client names with kyrptarget, a content proxy's target)
comes from that account over loopback, but carries the client's words. A
client that posts CHANGE_ADMIN_PASSWORD through each of them gets the
proxy's own answer (the site's 404 when no back end is left, the content
proxy's 403), never the administration's; the password stays unset and
the administration still serves root from this machine."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import (Admin, Engine, TempFolder, check, curl, declared, finish, free_port,  # noqa: E402
                       make_certificate, need_tools, prepare_folder, read_ini, request_xml, start_backend,
                       stop_peer, wait_port)

need_tools("curl", "xmllint")

LISTENERS = b"[Web Listeners]\r\nCount=1\r\n0=rp\r\n[Content Web Listeners]\r\nCount=1\r\n0=cp\r\n"


def write_ini(path, text):
    with open(path, "wb") as f:
        f.write(text.replace("\n", "\r\n").encode("latin-1"))


def site_settings(site_port, one_port, admin_port):
    """Rule admin.test goes to the administration port alone; pick.test to
    the echo back end or the administration port, as the client picks."""
    one, admin = f"http://127.0.0.1:{one_port}/", f"http://127.0.0.1:{admin_port}/"
    return f"""[ServerData]
UserSetHTTPServerIP=127.0.0.1
WebServerPort={site_port}
RunWebServerNextTime=1
RunSecureWebServerNextTime=0
Servers=127.0.0.1:{one_port}/*50*4097*128*0*0,127.0.0.1:{admin_port}/*50*4097*128*0*0
[HTTPServerData-rp]
Domain Count=3
Domain0=http://admin.test/
Domain1=http://pick.test/
Domain2=*://Default
[HTTPServerData]
TargetServers={one}
[HTTPServerData-http://admin.test/]
TargetServers={admin}
[HTTPServerData-http://pick.test/]
TargetServers={one},{admin}
"""


def post(url, password, extra=()):
    """CHANGE_ADMIN_PASSWORD posted to `url`: (status, answer bytes)."""
    body = request_xml("CHANGE_ADMIN_PASSWORD", declared("CHANGE_ADMIN_PASSWORD", adminPassword=password),
                       password="")
    status, answer, _ = curl(url, body, extra=extra)
    return status, answer


with TempFolder() as data:
    echo, one_port = start_backend("one")
    try:
        site_port, proxy_port = free_port(), free_port()
        admin_port, _ = prepare_folder(data, extra=LISTENERS, password=None, certificate=make_certificate(data))
        write_ini(os.path.join(data, "Ky - rp - 1.ini"), site_settings(site_port, one_port, admin_port))
        write_ini(os.path.join(data, "Ky - cp - 1.ini"),
                  f"[CProxyServerData]\nUserSetHTTPServerIP=127.0.0.1\nWebServerPort={proxy_port}\n"
                  "RunWebServerNextTime=1\n")
        admin_url = f"http://127.0.0.1:{admin_port}/"
        with Engine("--data-dir", data) as engine:
            check(engine.wait_running(), f"engine did not start: {engine.stderr()}")
            wait_port(site_port)
            wait_port(proxy_port)
            site = f"http://127.0.0.1:{site_port}"
            cases = [
                ("a rule whose back end is the administration", f"{site}/", ["-H", "Host: admin.test"], 404),
                ("kyrptarget naming the administration, no failover",
                 f"{site}/?kyrptarget={admin_url}&kyrpfailover=false", ["-H", "Host: pick.test"], 404),
                # Failing over, the request reaches the echo back end.
                ("kyrptarget naming the administration", f"{site}/?kyrptarget={admin_url}",
                 ["-H", "Host: pick.test"], 200),
                ("a content proxy's target", admin_url, ["-x", f"http://127.0.0.1:{proxy_port}"], 403),
            ]
            for n, (name, url, extra, expected) in enumerate(cases):
                status, answer = post(url, f"taken {n}", extra)
                check(status == expected and b"responseType" not in answer,
                      f"{name}: {status} {answer[:200]!r}")
            kind, answer = Admin(admin_port, password="").ask("CHECK_CONNECTION")
            check(answer == {"result": "true"}, f"root from this machine, no password: {kind} {answer}")
            check(engine.stop() == 0, "exit code")
        check(read_ini(os.path.join(data, "Ky.ini"))["AdminServer"].get("PasswordHash") == "",
              "a password was set through a relay")
    finally:
        stop_peer(echo)

finish()
