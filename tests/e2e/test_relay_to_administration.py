"""No relay of an engine reaches an administration. Without a password
an administration serves root and the engine's own account on this
machine; a connection an engine opens for a client (a site's back end, a
back end a client names with kyrptarget, a content proxy's target or
tunnel) comes from that engine's account over loopback, but carries the
client's words.

Engine A relays to its own administration: a client that posts
CHANGE_ADMIN_PASSWORD through each relay gets the proxy's own answer (the
site's 404 when no back end is left, the content proxy's 403), never the
administration's.

Engine A relays to engine B, another engine on this machine with no
password: an unprivileged account (nobody, when the scenario runs as root)
that posts through A's content proxy (to the target and through a CONNECT
tunnel) and through A's site gets B's login error, though A runs as root
and, as root, as B's own account. B run as nobody refuses those relays
too, while nobody's own direct request is served.

Every password stays unset, and each administration still serves root
from this machine."""
import contextlib
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import (AS_NOBODY, Admin, Engine, TempFolder, check, curl, declared, finish,  # noqa: E402
                       free_port, make_certificate, need_tools, prepare_folder, read_ini, request_xml,
                       start_backend, stop_peer, wait_port)

need_tools("curl", "xmllint")

# As root the client is nobody, and a second engine B runs as nobody;
# otherwise every program is this account's.
AS_ROOT = os.geteuid() == 0 and shutil.which("setpriv") is not None
CLIENT = AS_NOBODY if AS_ROOT else ()
WRONG = b"Authentication Error: wrong password!"
# The reason B logs for a relay's request: it came through an engine, even
# where that engine runs as root.
ENGINE_OPENED = "refused: no administration password is set, and a connection an engine opened is never served"

LISTENERS = b"[Web Listeners]\r\nCount=1\r\n0=rp\r\n[Content Web Listeners]\r\nCount=1\r\n0=cp\r\n"


def write_ini(path, text):
    with open(path, "wb") as f:
        f.write(text.replace("\n", "\r\n").encode("latin-1"))


def site_settings(site_port, one_port, admin_port, other_ports):
    """Rule admin.test goes to the administration port alone; pick.test to
    the echo back end or the administration port, as the client picks;
    b<n>.test to the administration port other_ports[n] of another engine."""
    one, admin = f"http://127.0.0.1:{one_port}/", f"http://127.0.0.1:{admin_port}/"
    servers = ",".join(f"127.0.0.1:{port}/*50*4097*128*0*0" for port in (one_port, admin_port, *other_ports))
    others = [f"b{n}.test" for n in range(len(other_ports))]
    domains = "".join(f"Domain{n}={url}\n" for n, url in enumerate(
        ["http://admin.test/", "http://pick.test/", *(f"http://{host}/" for host in others), "*://Default"]))
    rules = "".join(f"[HTTPServerData-http://{host}/]\nTargetServers=http://127.0.0.1:{port}/\n"
                    for host, port in zip(others, other_ports))
    return f"""[ServerData]
UserSetHTTPServerIP=127.0.0.1
WebServerPort={site_port}
RunWebServerNextTime=1
RunSecureWebServerNextTime=0
Servers={servers}
[HTTPServerData-rp]
Domain Count={3 + len(others)}
{domains}[HTTPServerData]
TargetServers={one}
[HTTPServerData-http://admin.test/]
TargetServers={admin}
[HTTPServerData-http://pick.test/]
TargetServers={one},{admin}
{rules}"""


def post(url, word, fields, extra=(), prefix=()):
    """The command `word` posted to `url`: (status, answer bytes)."""
    status, answer, _ = curl(url, request_xml(word, declared(word, **fields), password=""), extra=extra,
                             prefix=prefix)
    return status, answer


with TempFolder() as data, TempFolder() as others:
    echo, one_port = start_backend("one")
    try:
        certificate = make_certificate(data)
        # Engine B as this account and, as root, as nobody, which owns its
        # folder and must pass through the one that holds it.
        os.chmod(others, 0o755)
        b_engines = [("B", os.path.join(others, "b"), ())]
        if AS_ROOT:
            b_engines.append(("B as nobody", os.path.join(others, "b-nobody"), AS_NOBODY))
        b_ports = [prepare_folder(folder, password=None, certificate=certificate)[0] for _, folder, _ in b_engines]
        if AS_ROOT:
            subprocess.run(["chown", "-R", "65534:65534", b_engines[1][1]], check=True)

        site_port, proxy_port = free_port(), free_port()
        admin_port, _ = prepare_folder(data, extra=LISTENERS, password=None, certificate=certificate)
        write_ini(os.path.join(data, "Ky - rp - 1.ini"), site_settings(site_port, one_port, admin_port, b_ports))
        write_ini(os.path.join(data, "Ky - cp - 1.ini"),
                  f"[CProxyServerData]\nUserSetHTTPServerIP=127.0.0.1\nWebServerPort={proxy_port}\n"
                  f"RunWebServerNextTime=1\nConnectPorts={','.join(map(str, b_ports))}\n")
        admin_url = f"http://127.0.0.1:{admin_port}/"
        with Engine("--data-dir", data) as engine, contextlib.ExitStack() as stack:
            b_runs = [stack.enter_context(Engine("--data-dir", folder, prefix=prefix))
                      for _, folder, prefix in b_engines]
            for run in [engine, *b_runs]:
                check(run.wait_running(), f"engine did not start: {run.stderr()}")
            wait_port(site_port)
            wait_port(proxy_port)
            site, proxy = f"http://127.0.0.1:{site_port}", f"http://127.0.0.1:{proxy_port}"
            cases = [
                ("a rule whose back end is the administration", f"{site}/", ["-H", "Host: admin.test"], 404),
                ("kyrptarget naming the administration, no failover",
                 f"{site}/?kyrptarget={admin_url}&kyrpfailover=false", ["-H", "Host: pick.test"], 404),
                # Failing over, the request reaches the echo back end.
                ("kyrptarget naming the administration", f"{site}/?kyrptarget={admin_url}",
                 ["-H", "Host: pick.test"], 200),
                ("a content proxy's target", admin_url, ["-x", proxy], 403),
            ]
            for n, (name, url, extra, expected) in enumerate(cases):
                status, answer = post(url, "CHANGE_ADMIN_PASSWORD", {"adminPassword": f"taken {n}"}, extra)
                check(status == expected and b"responseType" not in answer,
                      f"{name}: {status} {answer[:200]!r}")
            kind, answer = Admin(admin_port, password="").ask("CHECK_CONNECTION")
            check(answer == {"result": "true"}, f"root from this machine, no password: {kind} {answer}")

            # Engine A runs as root (as B's own account without root): what
            # it relays to B is still the client's word. Each relay would
            # set B's outgoing proxy (off, never used).
            for n, ((who, _, prefix), port, run) in enumerate(zip(b_engines, b_ports, b_runs)):
                b_url = f"http://127.0.0.1:{port}/"
                relays = [
                    ("a content proxy's target", b_url, ["-x", proxy]),
                    ("a content proxy's tunnel", b_url, ["-p", "-x", proxy]),
                    ("a site's back end", f"{site}/", ["-H", f"Host: b{n}.test"]),
                ]
                for r, (name, url, extra) in enumerate(relays):
                    status, answer = post(url, "SET_HTTP_CLIENT_PROXY_DATA",
                                          {"proxyEnabled": "0", "ip": "127.0.0.1", "port": str(1000 + r)}, extra,
                                          prefix=CLIENT)
                    check(status == 200 and WRONG in answer, f"{who}, {name}: {status} {answer[:200]!r}")
                check(run.stderr().count(ENGINE_OPENED) == len(relays) and "only root and" not in run.stderr(),
                      f"{who}'s refusals: {run.stderr()}")
                # Root and B's own account, directly, are served still.
                for account, admin in (("root", Admin(port, password="")),
                                       ("its own account", Admin(port, password="", prefix=prefix))):
                    kind, answer = admin.ask("CHECK_CONNECTION")
                    check(answer == {"result": "true"}, f"{who}, {account} from this machine: {kind} {answer}")
            for run in [engine, *b_runs]:
                check(run.stop() == 0, "exit code")
        for folder in [data, *(folder for _, folder, _ in b_engines)]:
            ky_ini = read_ini(os.path.join(folder, "Ky.ini"))
            check(ky_ini["AdminServer"].get("PasswordHash") == "" and ky_ini["ServerData"].get("ProxyPort", "") == "",
                  f"a relay changed the settings in {folder}: {ky_ini['AdminServer']} {ky_ini['ServerData']}")
    finally:
        stop_peer(echo)

finish()
