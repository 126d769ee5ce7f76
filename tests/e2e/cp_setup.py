"""A content proxy (forward proxy) on loopback with its origins, for the
scenarios.

Instance "cp": a listener on a free loopback port; with `auth_users` it asks
for proxy credentials (AuthType `auth_type`, Basic by default). Origins started here: the echo
origin (peers/echo_backend.py) and nginx with a private configuration (static
files, keep-alive, a log line per request holding nginx's connection
number and the status), plus a port where nothing listens.
"""
import contextlib
import os
import shutil
import subprocess

from kyharness import (Engine, TempFolder, free_port, make_certificate, prepare_folder, scramble, start_backend,
                       stop_peer, wait_port)

NGINX = shutil.which("nginx") or "/usr/sbin/nginx"


def run_nginx(folder, servers, ports):
    """nginx with a configuration of its own in `folder` (its pid, logs and
    temporary files there), keep-alive on, its access log lines
    '<connection> <status> "<request>"', and `servers` (server blocks) in
    its http block; returns once it listens on each of `ports`."""
    os.chmod(folder, 0o755)  # nginx's workers drop root
    os.makedirs(os.path.join(folder, "tmp"), exist_ok=True)
    conf = os.path.join(folder, "nginx.conf")
    with open(conf, "w") as f:
        f.write(f"""worker_processes 1;
pid {folder}/nginx.pid;
error_log {folder}/error.log;
events {{ worker_connections 256; }}
http {{
  include /etc/nginx/mime.types;
  log_format conn '$connection $status "$request"';
  access_log {folder}/access.log conn;
  client_body_temp_path {folder}/tmp;
  proxy_temp_path {folder}/tmp;
  fastcgi_temp_path {folder}/tmp;
  uwsgi_temp_path {folder}/tmp;
  scgi_temp_path {folder}/tmp;
  keepalive_timeout 60;
  keepalive_requests 1000;
{servers}}}
""")
    proc = subprocess.Popen([NGINX, "-p", folder, "-c", conf, "-g", "daemon off;"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    for port in ports:
        wait_port(port)
    return proc


def start_nginx(folder, certificate=None):
    """nginx on a free loopback port serving `folder`/www with the usual
    types (run_nginx). With `certificate` (files from make_certificate) it
    speaks TLS."""
    port = free_port()
    www = os.path.join(folder, "www")
    os.makedirs(www, exist_ok=True)
    tls = ""
    if certificate:
        tls = f" ssl;\n    ssl_certificate {certificate[0]};\n    ssl_certificate_key {certificate[1]}"
    server = f"""  server {{
    listen 127.0.0.1:{port}{tls};
    root {www};
    location /chunked {{ chunked_transfer_encoding on; gzip on; gzip_min_length 1; gzip_types text/plain; }}
  }}
"""
    return run_nginx(folder, server, [port]), port, www


def start_tls_nginx(folder, certificate, ports):
    """nginx speaking TLS with `certificate` (files from make_certificate)
    on each of `ports`, asking for a client certificate it does not check
    and answering "dn=<its subject>" (run_nginx)."""
    servers = "".join(f"""  server {{
    listen 127.0.0.1:{port} ssl;
    ssl_certificate {certificate[0]};
    ssl_certificate_key {certificate[1]};
    ssl_verify_client optional_no_ca;
    location / {{ return 200 "dn=$ssl_client_s_dn\\n"; }}
  }}
""" for port in ports)
    return run_nginx(folder, servers, ports)


@contextlib.contextmanager
def content_proxy(auth_users=None, extra_settings="", auth_type=1, keep_alive=True, cache=False, request_timeout=5):
    procs = []
    with TempFolder() as data, TempFolder() as web:
        try:
            echo, echo_port = start_backend("origin")
            procs.append(echo)
            if os.path.exists(NGINX):
                nginx, nginx_port, www = start_nginx(web)
                procs.append(nginx)
            else:
                nginx, nginx_port, www = None, None, None
            proxy_port, dead_port = free_port(), free_port()
            ky = b"[Web Listeners]\r\nCount=0\r\n[Content Web Listeners]\r\nCount=1\r\n0=cp\r\n"
            admin_http, admin_https = prepare_folder(data, extra=ky, certificate=make_certificate(data), cache=cache)
            settings = f"""[CProxyServerData]
UserSetHTTPServerIP=127.0.0.1
WebServerPort={proxy_port}
RunWebServerNextTime=1
Keep-Alive Enabled={int(keep_alive)}
Keep-Alive Timeout=30
Request Timeout={request_timeout}
"""
            if auth_users:
                users = ",".join(name + "*" + scramble(password).decode("latin-1") for name, password in auth_users)
                settings += f"AuthType={auth_type}\nAuthUserData=" + users + "\n"
            if callable(extra_settings):
                # Settings that name the engine's own ports or its data folder.
                extra_settings = extra_settings({"proxy": proxy_port, "dead": dead_port, "admin": admin_http,
                                                 "data": data})
            settings += extra_settings
            with open(os.path.join(data, "Ky - cp - 1.ini"), "wb") as f:
                f.write(settings.replace("\n", "\r\n").encode("latin-1"))
            with Engine("--data-dir", data) as engine:
                if not engine.wait_running():
                    raise RuntimeError("engine did not start: " + engine.stderr())
                wait_port(proxy_port)
                yield {"engine": engine, "proxy": proxy_port, "echo": echo_port, "nginx": nginx_port,
                       "www": www, "web": web, "dead": dead_port, "data": data,
                       "admin": (admin_http, admin_https)}
        finally:
            for p in procs:
                stop_peer(p)


def curl(proxy, *args, timeout=20):
    """curl through the content proxy on port `proxy`, the answer's head
    included: (exit code, stdout)."""
    done = subprocess.run(["curl", "-s", "-i", "--max-time", str(timeout), "-x", f"http://127.0.0.1:{proxy}", *args],
                          capture_output=True)
    return done.returncode, done.stdout


def parts(out):
    """(head text, body bytes) of curl's output."""
    head, _, body = out.partition(b"\r\n\r\n")
    return head.decode("latin-1"), body
