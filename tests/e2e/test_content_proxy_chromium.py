"""Headless Chromium renders a page through the content proxy: the HTML, its
style sheet and its image come from nginx on loopback, every one of them by
way of the proxy (Chromium is told to send loopback through it), and the
screenshot is a plausible 800x600 PNG. The screenshot is kept in the build
folder (e2e-output/) for a look."""
import os
import random
import shutil
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import BIN_DIR, TempFolder, check, finish, skip  # noqa: E402
from cp_setup import content_proxy  # noqa: E402
from rp_setup import wait_port  # noqa: E402
from kyharness import free_port, stop_peer  # noqa: E402

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
NGINX = shutil.which("nginx") or "/usr/sbin/nginx"
if CHROMIUM is None:
    skip("chromium is not installed")
if not os.path.exists(NGINX):
    skip("nginx is not installed")


def png(width, height, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def start_origin(folder):
    """nginx serving the page; its log lines hold the status and request line."""
    port = free_port()
    os.chmod(folder, 0o755)  # nginx's workers drop root
    www = os.path.join(folder, "www")
    os.makedirs(os.path.join(folder, "tmp"), exist_ok=True)
    os.makedirs(www)
    # Noise the screenshot cannot compress away, so its size says something.
    rnd = random.Random(7)
    rows = [bytes(rnd.getrandbits(8) for _ in range(240 * 3)) for _ in range(160)]
    with open(os.path.join(www, "noise.png"), "wb") as f:
        f.write(png(240, 160, rows))
    with open(os.path.join(www, "style.css"), "w") as f:
        f.write("body { background: #2a6f97; color: #fff; font: 28px sans-serif; margin: 20px; }\n"
                "img { border: 6px solid #f4a261; width: 480px; height: 320px; }\n")
    with open(os.path.join(www, "page.html"), "w") as f:
        f.write("<!DOCTYPE html><html><head><title>through the proxy</title>"
                "<link rel=stylesheet href=/style.css></head>"
                "<body><h1>Rendered through the proxy</h1><img src=/noise.png alt=noise></body></html>\n")
    conf = os.path.join(folder, "nginx.conf")
    with open(conf, "w") as f:
        f.write(f"""worker_processes 1;
pid {folder}/nginx.pid;
error_log {folder}/error.log;
events {{ worker_connections 64; }}
http {{
  include /etc/nginx/mime.types;
  log_format via '$status "$request"';
  access_log {folder}/access.log via;
  client_body_temp_path {folder}/tmp;
  proxy_temp_path {folder}/tmp;
  fastcgi_temp_path {folder}/tmp;
  uwsgi_temp_path {folder}/tmp;
  scgi_temp_path {folder}/tmp;
  server {{ listen 127.0.0.1:{port}; root {www}; }}
}}
""")
    proc = subprocess.Popen([NGINX, "-p", folder, "-c", conf, "-g", "daemon off;"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_port(port)
    return proc, port, os.path.join(folder, "access.log")


out_dir = os.path.join(os.path.dirname(BIN_DIR.rstrip("/")) or ".", "e2e-output", "content_proxy_chromium")
os.makedirs(out_dir, exist_ok=True)
shot = os.path.join(out_dir, "screenshot.png")
if os.path.exists(shot):
    os.remove(shot)

with content_proxy() as site, TempFolder() as web, TempFolder() as profile:
    origin, origin_port, access_log = start_origin(web)
    try:
        args = [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-dev-shm-usage", f"--user-data-dir={profile}",
                f"--proxy-server=http://127.0.0.1:{site['proxy']}", "--proxy-bypass-list=<-loopback>",
                f"--screenshot={shot}", "--window-size=800,600",
                f"http://127.0.0.1:{origin_port}/page.html"]
        try:
            done = subprocess.run(args, capture_output=True, timeout=90, cwd=profile)
            check(done.returncode == 0, f"chromium exit {done.returncode}: {done.stderr[-2000:]!r}")
        except subprocess.TimeoutExpired:
            check(False, "chromium did not finish within 90 s")
    finally:
        stop_peer(origin)
    with open(access_log) as f:
        log = f.read()
    print("origin log:\n" + log)
    for path in ("/page.html", "/style.css", "/noise.png"):
        lines = [line for line in log.splitlines() if f" {path} " in line]
        check(lines and all(line.startswith("200 ") for line in lines), f"{path} not served: {log!r}")

check(os.path.exists(shot), "no screenshot written")
if os.path.exists(shot):
    with open(shot, "rb") as f:
        data = f.read()
    print(f"screenshot {shot}: {len(data)} bytes")
    check(data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR", "the screenshot is no PNG")
    if data[12:16] == b"IHDR":
        width, height = struct.unpack(">II", data[16:24])
        check((width, height) == (800, 600), f"screenshot is {width}x{height}")
    # The noise image alone makes it far larger than an empty page (~2 KB).
    check(len(data) > 50000, f"screenshot only {len(data)} bytes: the page did not render")

finish()
