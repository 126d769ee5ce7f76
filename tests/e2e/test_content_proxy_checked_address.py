"""A content proxy connects to the address its target checks judged, not to
wherever the name leads a moment later. Under a target country list that
refuses the LAN, a name resolves to a "public" address (127.0.0.2) when its
requests are judged and then to the LAN's 127.0.0.1, where a server holds a
valid certificate for the name too: the requests after the change (a GET of
an https URL, one of an http URL, a CONNECT tunnel, each on a new client
connection) are refused or go to 127.0.0.2, never to 127.0.0.1; the origin
still receives the name in its Host line, and for https the certificate is
checked against the name. The origins close every connection after their
answer, so no kept connection to 127.0.0.2 serves the later requests.

The scenario runs in a user, mount and network namespace of its own, with a
file of its own over /etc/hosts, which the engine's resolver reads at every
lookup and the scenario rewrites."""
import http.server
import os
import ssl
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import (TempFolder, check, finish, free_port, make_certificate, need_tools, raw_exchange,  # noqa: E402
                       skip)
from cp_setup import content_proxy  # noqa: E402

NAME = "origin.test"
PUBLIC, LAN = "127.0.0.2", "127.0.0.1"
LAN_REFUSED = "FilterCountryListMode=1\nFilterCountryListCount=1\nFilterCountryListData0=LAN Subnet\n"


def own_hosts_file():
    """Re-runs the scenario in a user, mount and network namespace of its
    own (loopback up) with a file of its own bound over /etc/hosts; the
    path of that file. Skips when the machine allows no such namespace."""
    hosts = os.environ.get("KY_E2E_HOSTS")
    if hosts:
        return hosts
    need_tools("unshare", "mount", "ip")
    with TempFolder() as folder:
        hosts = os.path.join(folder, "hosts")
        with open(hosts, "w") as f:
            f.write("127.0.0.1 localhost\n")
        script = 'ip link set lo up && mount --bind "$KY_E2E_HOSTS" /etc/hosts && exec "$0" "$@"'
        env = dict(os.environ, KY_E2E_HOSTS=hosts, KY_E2E_ISOLATED="1")
        probe = subprocess.run(["unshare", "-rmn", "sh", "-c", script, "true"], env=env, capture_output=True,
                               timeout=20)
        if probe.returncode != 0:
            skip("no private namespace with a hosts file of its own can be made here: " +
                 probe.stderr.decode().strip())
        sys.stdout.flush()
        sys.stderr.flush()
        done = subprocess.run(["unshare", "-rmn", "sh", "-c", script, sys.executable, os.path.abspath(sys.argv[0])],
                              env=env, timeout=600)
    sys.exit(done.returncode)


def point_name_to(hosts, address):
    # Written in place: the bound file keeps its inode.
    with open(hosts, "w") as f:
        f.write(f"127.0.0.1 localhost\n{LAN} lan.test\n{address} {NAME}\n")


class Origin(http.server.BaseHTTPRequestHandler):
    """Answers its server's label; HTTP/1.0, so every connection closes
    after its answer. The Host lines received are kept."""

    def do_GET(self):
        self.server.hosts.append(self.headers.get("Host"))
        body = self.server.label.encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class OriginServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, port, label, tls_context):
        super().__init__((address, port), Origin)
        self.label, self.hosts, self.tls_context = label, [], tls_context

    def finish_request(self, request, client_address):
        request.settimeout(10)
        if self.tls_context:
            try:
                request = self.tls_context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        super().finish_request(request, client_address)


def get(proxy, url):
    """(status line, body) of a GET of the absolute `url` through the proxy,
    on a new connection."""
    authority = url.split("/")[2]
    request = f"GET {url} HTTP/1.1\r\nHost: {authority}\r\nConnection: close\r\n\r\n"
    out, _ = raw_exchange(proxy, request.encode())
    head, _, body = out.partition(b"\r\n\r\n")
    return head.split(b"\r\n", 1)[0].decode("latin-1"), body


hosts = own_hosts_file()
need_tools("curl", "openssl")
with TempFolder() as work:
    certificate, key = make_certificate(work, host=NAME)
    # The engine's origin client verifies against OpenSSL's default store,
    # which this names.
    os.environ["SSL_CERT_FILE"] = certificate
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    tls_port, plain_port = free_port(), free_port()
    servers = {}
    for address, label in ((PUBLIC, "public"), (LAN, "lan")):
        for port, tls in ((tls_port, context), (plain_port, None)):
            server = OriginServer(address, port, label, tls)
            threading.Thread(target=server.serve_forever, daemon=True).start()
            servers[label, port] = server
    https_url, http_url = f"https://{NAME}:{tls_port}/", f"http://{NAME}:{plain_port}/"

    point_name_to(hosts, PUBLIC)
    # nginx, whose workers drop root, cannot run in the namespace.
    with content_proxy(extra_settings=LAN_REFUSED + f"ConnectPorts={tls_port}\n", nginx=False) as site:
        proxy = site["proxy"]
        # The list refuses the LAN: a name that leads there at once is refused.
        status, body = get(proxy, f"https://lan.test:{tls_port}/")
        check(status.startswith("HTTP/1.1 403"), f"a LAN name is refused: {status!r}")

        for url in (https_url, http_url):
            status, body = get(proxy, url)
            check(status.startswith("HTTP/1.1 200") and body == b"public", f"{url} first: {status!r} {body!r}")

        point_name_to(hosts, LAN)
        for url in (https_url, http_url):
            status, body = get(proxy, url)
            check(status.startswith("HTTP/1.1 403") or (status.startswith("HTTP/1.1 200") and body == b"public"),
                  f"{url} after the name moved to the LAN: {status!r} {body!r}")
        tunnel = subprocess.run(["curl", "-s", "-p", "--max-time", "20", "--cacert", certificate,
                                 "-x", f"http://127.0.0.1:{proxy}", https_url], capture_output=True, timeout=30)
        check(tunnel.stdout in (b"", b"public"), f"tunnel after the name moved: {tunnel.returncode} {tunnel.stdout!r}")

    for port in (tls_port, plain_port):
        check(servers["lan", port].hosts == [], f"the LAN server on {port} was reached: {servers['lan', port].hosts}")
        expected = f"{NAME}:{port}"
        check(servers["public", port].hosts and set(servers["public", port].hosts) == {expected},
              f"the name in the Host line on {port}: {servers['public', port].hosts}")
    for server in servers.values():
        server.shutdown()
        server.server_close()

finish()
