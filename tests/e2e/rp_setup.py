"""A reverse-proxy site on loopback with echo back ends, for the scenarios.

A site named `name`: HTTP and HTTPS listeners on free ports; back ends one
and two (peers/echo_backend.py) and a port where nothing listens. The
scenario writes its rules inline where it tests them: the listener's own
settings, the default rule's (which sends to back end one) and a list of
(domain, settings) for the rules before it, in order. In that text {name}
stands for the site's name, {one}, {two} and {dead} for the back ends' URLs,
{one_port} and the like for their ports and {data} for the engine's folder
(for log files).
"""
import contextlib
import os
import subprocess

from kyharness import (Engine, TempFolder, free_port, make_certificate, prepare_folder, start_backend, stop_peer,
                       wait_port)

KEEP_ALIVE = "Keep-Alive Enabled=1\nKeep-Alive Timeout=30\nRequest Timeout=3\n"


def rules_text(rules, listener, default):
    domains = [domain for domain, _ in rules] + ["*://Default"]
    text = "[HTTPServerData-{name}]\nDomain Count=%d\n" % len(domains)
    text += "".join(f"Domain{i}={domain}\n" for i, domain in enumerate(domains)) + listener
    text += "[HTTPServerData]\nTargetServers={one}\n" + default
    return text + "".join(f"[HTTPServerData-{domain}]\n{settings}" for domain, settings in rules)


def server_line(port, max_connections=128, capacity=50):
    return f"127.0.0.1:{port}/*{capacity}*4097*{max_connections}*0*0"


@contextlib.contextmanager
def reverse_proxy_site(rules=(), listener=KEEP_ALIVE, default="", name="rp", https=True, before_start=None,
                       servers=(), cache=False, server_data="", max_connections=None, capacities=None, prefix=()):
    """Yields the site's ports and folder once it listens; `before_start`,
    when given, is called with them just before the engine starts;
    `servers` are the ports of further back ends of the scenario's own;
    `cache` turns the response cache on; `server_data` are further lines of
    the site's [ServerData] (its client limit, its threads);
    `max_connections` maps a back end's port to its cap of requests at once
    (128 for the others), `capacities` to its weight (50 for the others; 1
    makes it a backup); `prefix` starts the engine through another program
    (Engine)."""
    procs = []
    with TempFolder() as data:
        try:
            one, one_port = start_backend("one")
            two, two_port = start_backend("two")
            procs += [one, two]
            dead_port = free_port()
            http_port, https_port = free_port(), free_port()
            certificate = make_certificate(data)
            admin = prepare_folder(data, certificate=certificate, cache=cache,
                           extra=f"[Web Listeners]\r\nCount=1\r\n0={name}\r\n[Content Web Listeners]\r\nCount=0\r\n".encode())
            site = f"""[ServerData]
UserSetHTTPServerIP=127.0.0.1
WebServerPort={http_port}
SecureWebServerPort={https_port}
RunWebServerNextTime=1
RunSecureWebServerNextTime={int(https)}
Servers={",".join(server_line(port, (max_connections or {}).get(port, 128), (capacities or {}).get(port, 50))
                  for port in (one_port, two_port, dead_port, *servers))}
Redirection Servers=127.0.0.1:{one_port}/*50*4097*No*Yes*No
{server_data}"""
            if https:
                site += "[EncryptionSettings]\nCertFile={}\nPrivateKey={}\n".format(*certificate)
            ports = {"one_port": one_port, "two_port": two_port, "dead_port": dead_port}
            site += rules_text(rules, listener, default).format(name=name, data=data, **ports,
                                 **{k[:-5]: f"http://127.0.0.1:{p}/" for k, p in ports.items()})
            with open(os.path.join(data, f"Ky - {name} - 1.ini"), "wb") as f:
                f.write(site.replace("\n", "\r\n").encode("latin-1"))
            info = {"http": http_port, "https": https_port, "one": one_port, "two": two_port, "dead": dead_port,
                    "data": data, "admin": admin}
            if before_start:
                before_start(info)
            with Engine("--data-dir", data, prefix=prefix) as engine:
                if not engine.wait_running():
                    raise RuntimeError("engine did not start: " + engine.stderr())
                wait_port(http_port)
                if https:
                    wait_port(https_port)
                yield {"engine": engine, **info}
        finally:
            for p in procs:
                stop_peer(p)


def with_server_entries(entries, name="rp"):
    """A `before_start` that makes the site's back ends `entries`, each
    (host, port, connection options text): an https entry's options say so
    (their first field "Yes")."""
    def write(info):
        path = os.path.join(info["data"], f"Ky - {name} - 1.ini")
        with open(path, "rb") as f:
            lines = f.read().decode("latin-1").split("\r\n")
        servers = ",".join(f"{host}:{port}/*50*4097*128*0*0*Yes" for host, port, _ in entries)
        settings = ",".join(options for *_, options in entries)
        lines = [f"Servers={servers}\r\nSettings={settings}" if line.startswith("Servers=") else line
                 for line in lines]
        with open(path, "wb") as f:
            f.write("\r\n".join(lines).encode("latin-1"))
    return write


def server_field(admin, port, index, site="rp"):
    """Field `index` of the record the site shows for its back end on
    `port` (GET_SERVERS_DATA): 4 its requests at once, 5 its failures; -1
    when it shows none."""
    _, fields = admin.ask("GET_SERVERS_DATA", [("serverName", site)])
    for line in fields.get("serversData", "").split(","):
        if line.startswith(f"127.0.0.1:{port}/"):
            return int(line.split("*")[index])
    return -1


def curl(*args, timeout=60):
    """curl with `args` (certificates unchecked): (exit code, stdout)."""
    done = subprocess.run(["curl", "-s", "-k", "--max-time", str(timeout), *args], capture_output=True)
    return done.returncode, done.stdout


def head_and_body(port, path, extra=(), host=None):
    """GET `path` from the site's HTTP listener, with the Host line `host`
    when given: (head text, body bytes)."""
    args = ["-D", "-", f"http://127.0.0.1:{port}{path}", *extra]
    if host:
        args += ["-H", f"Host: {host}"]
    code, out = curl(*args)
    head, _, body = out.partition(b"\r\n\r\n")
    return head.decode("latin-1"), body
