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
from cp_setup import NGINX, content_proxy  # noqa: E402

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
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


out_dir = os.path.join(os.path.dirname(BIN_DIR.rstrip("/")) or ".", "e2e-output", "content_proxy_chromium")
os.makedirs(out_dir, exist_ok=True)
shot = os.path.join(out_dir, "screenshot.png")
if os.path.exists(shot):
    os.remove(shot)

with content_proxy() as site, TempFolder() as profile:
    www = site["www"]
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
    args = [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--disable-dev-shm-usage", f"--user-data-dir={profile}",
            f"--proxy-server=http://127.0.0.1:{site['proxy']}", "--proxy-bypass-list=<-loopback>",
            f"--screenshot={shot}", "--window-size=800,600",
            f"http://127.0.0.1:{site['nginx']}/page.html"]
    try:
        done = subprocess.run(args, capture_output=True, timeout=90, cwd=profile)
        check(done.returncode == 0, f"chromium exit {done.returncode}: {done.stderr[-2000:]!r}")
    except subprocess.TimeoutExpired:
        check(False, "chromium did not finish within 90 s")
    # nginx's log: '<connection> <status> "<request>"' a line.
    with open(os.path.join(site["web"], "access.log")) as f:
        log = f.read()
    print("origin log:\n" + log)
    for path in ("/page.html", "/style.css", "/noise.png"):
        lines = [line for line in log.splitlines() if f" {path} " in line]
        check(lines and all(line.split(" ")[1] == "200" for line in lines), f"{path} not served: {log!r}")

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
