"""HTTPS back ends for the site scenarios: nginx speaking TLS with a
certificate of the scenario's own, asking for a client certificate it does
not check and answering "dn=<the certificate's subject> uri=<the request
target>", and the site's back-end entries written with their connection
options (reverse_proxy_site's `before_start`)."""
import os

from cp_setup import run_nginx
from rp_setup import curl

# Connection options: TLS, no client certificate, no verification.
UNCHECKED = "Yes***0**0***0*0****"


def start_tls_nginx(folder, certificate, ports):
    """nginx answering "dn=<client certificate's subject> uri=<request
    target>" on each port."""
    servers = "".join(f"""  server {{
    listen 127.0.0.1:{port} ssl;
    ssl_certificate {certificate[0]};
    ssl_certificate_key {certificate[1]};
    ssl_verify_client optional_no_ca;
    location / {{ return 200 "dn=$ssl_client_s_dn uri=$request_uri\\n"; }}
  }}
""" for port in ports)
    return run_nginx(folder, servers, ports)


def tls_answer(body):
    """(subject, target) of an answer of start_tls_nginx's servers; None
    for any other body."""
    dn, found, uri = body.strip().rpartition(b" uri=")
    if not found or not dn.startswith(b"dn="):
        return None
    return dn[3:], uri


def with_servers(entries, default_target=None):
    """A `before_start` that makes `entries`, (host, port, path, connection
    options), the site's back ends, each one's options in Settings, and
    `default_target`, when given, the default rule's only target."""
    def write(info):
        path = os.path.join(info["data"], "Ky - rp - 1.ini")
        with open(path, "rb") as f:
            lines = f.read().decode("latin-1").split("\r\n")
        servers = ",".join(f"{host}:{port}{where}*50*4097*128*0*0*Yes" for host, port, where, _ in entries)
        settings = ",".join(options for *_, options in entries)
        default_line = f"TargetServers=http://127.0.0.1:{info['one']}/"
        lines = [f"Servers={servers}\r\nSettings={settings}" if line.startswith("Servers=") else
                 f"TargetServers={default_target}" if default_target and line == default_line else line
                 for line in lines]
        with open(path, "wb") as f:
            f.write("\r\n".join(lines).encode("latin-1"))
    return write


def fetch(site, host, target="/", extra=()):
    """GET `target` through the site's rule for `host`, on a new client
    connection: (status, body)."""
    _, out = curl("-w", "\n%{http_code}", "-H", f"Host: {host}", *extra, f"http://127.0.0.1:{site['http']}{target}",
                  timeout=15)
    body, _, status = out.rpartition(b"\n")
    return int(status or 0), body
