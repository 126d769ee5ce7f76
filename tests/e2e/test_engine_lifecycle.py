"""The engine starts on a data folder, writes its defaults on a first start,
keeps every setting it does not own, and stops in order on SIGTERM and SIGINT
with exit code 0."""
import os
import signal
import socket
import sys

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import (CONTENT_OFF, Engine, TempFolder, admin_section, check, finish, free_port,  # noqa: E402
                       prepare_folder, read_ini, run, snapshot, SITE_OFF)

# --version and --help
code, out, _ = run("--version")
check(code == 0 and "3.0.1R" in out, f"--version: {code} {out!r}")
code, out, _ = run("--help")
check(code == 0 and "--data-dir" in out and "./data" in out, f"--help: {code} {out!r}")
code, _, err = run("--bogus")
check(code == 2 and "--bogus" in err, f"unknown option: {code} {err!r}")

# A first start (Ky.ini holds nothing but the administration section and no
# content proxy, so the listeners stay on loopback), stopped by each signal: the engine writes its
# defaults. (The data folder's creation with mode 0700 is a unit test.)
for sig in (signal.SIGTERM, signal.SIGINT):
    with TempFolder() as tmp:
        data = os.path.join(tmp, "new", "data")
        prepare_folder(data, cache=True)  # the defaults a first start writes
        with Engine("--data-dir", data) as engine:
            check(engine.wait_running(), f"{sig.name}: engine did not start: {engine.stderr()}")
            code = engine.stop(sig)
            check(code == 0, f"{sig.name}: exit code {code}, stderr: {engine.stderr()}")
            check("stopped" in engine.stderr(), f"{sig.name}: no stop line: {engine.stderr()}")
        ini = read_ini(os.path.join(data, "Ky.ini"))
        check(ini.get("Web Listeners", {}).get("Count") == "1", f"first start Ky.ini: {ini}")
        check(ini.get("Web Listeners", {}).get("0") == "Default", f"first start Ky.ini: {ini}")
        check(ini.get("ServerData", {}).get("CacheSize") == "256", f"first start Ky.ini: {ini}")

# The default data folder is ./data of the current folder.
with TempFolder() as tmp:
    prepare_folder(os.path.join(tmp, "data"))
    with Engine(cwd=tmp) as engine:
        check(engine.wait_running(), f"default folder: engine did not start: {engine.stderr()}")
        check(os.path.isfile(os.path.join(tmp, "data", "Ky.ini")), "default folder: no ./data/Ky.ini")
        check(engine.stop() == 0, "default folder: exit code")

# Settings the engine does not own yet survive a run, names and all.
with TempFolder() as tmp:
    scrambled = bytes(0xFF ^ b for b in b"secret")
    original = (b"[ServerData]\r\nWebServerPort=8081\r\nCacheSize=64\r\nUseProxyChain=1\r\n"
                b"ProxyIP=127.0.0.1\r\nProxyPort=3128\r\nProxyPassword=" + scrambled + b"\r\n"
                b"[Web Listeners]\r\nCount=2\r\n0=Shop\r\n1=Blog\r\n"
                b"[Content Web Listeners]\r\nCount=0\r\n"
                b"[DynamicDNS]\r\nCount=0\r\n")
    http_port, _ = prepare_folder(tmp, cache=True, extra=original)
    for site in ("Shop", "Blog"):
        with open(os.path.join(tmp, f"Ky - {site} - 1.ini"), "wb") as f:
            f.write(SITE_OFF)
    before = read_ini(os.path.join(tmp, "Ky.ini"))
    with Engine("--data-dir", tmp) as engine:
        check(engine.wait_running(), f"kept settings: engine did not start: {engine.stderr()}")
        # Only the administration server's own section is written at start
        # (its password in hashed form, its first certificate), and the
        # dynamic-DNS updater may add its keys (when the machine's own
        # address is public); nothing else changes.
        now = read_ini(os.path.join(tmp, "Ky.ini"))
        for ini in (now, before):
            ini.pop("AdminServer", None)
            ini.pop("DynamicDNS", None)
        check(now == before, f"Ky.ini changed while the engine ran: {before} -> {now}")
        check(engine.stop() == 0, "kept settings: exit code")
    ini = read_ini(os.path.join(tmp, "Ky.ini"))
    want = {
        ("ServerData", "WebServerPort"): "8081",
        ("ServerData", "CacheSize"): "64",
        ("ServerData", "UseProxyChain"): "1",
        ("ServerData", "ProxyIP"): "127.0.0.1",
        ("ServerData", "ProxyPort"): "3128",
        ("ServerData", "ProxyPassword"): scrambled.decode("latin-1"),
        ("Web Listeners", "Count"): "2",
        ("Web Listeners", "0"): "Shop",
        ("Web Listeners", "1"): "Blog",
        ("Content Web Listeners", "Count"): "0",
        ("DynamicDNS", "Count"): "0",
        ("AdminServer", "Port"): str(http_port),
    }
    for (section, key), value in want.items():
        got = ini.get(section, {}).get(key)
        check(got == value, f"after a run [{section}] {key} = {got!r}, want {value!r}")

# A Ky.ini that exists but cannot be read stops the start: exit 1, and the
# engine never writes over it.
with TempFolder() as tmp:
    os.mkdir(os.path.join(tmp, "Ky.ini"))
    with Engine("--data-dir", tmp) as engine:
        code = engine.wait()
        check(code == 1, f"unreadable Ky.ini: exit code {code}")
        check("could not start" in engine.stderr(), f"unreadable Ky.ini: {engine.stderr()}")
        check(os.path.isdir(os.path.join(tmp, "Ky.ini")), "unreadable Ky.ini was replaced")

# An administration port that is taken: the message, exit code 1, and no
# file written (no settings, no certificate).
with TempFolder() as tmp, socket.socket() as holder:
    holder.bind(("127.0.0.1", 0))
    holder.listen(1)
    taken = holder.getsockname()[1]
    with open(os.path.join(tmp, "Ky.ini"), "wb") as f:
        f.write(admin_section(taken, free_port()) + CONTENT_OFF)
    before = snapshot(tmp)
    code, _, err = run("--data-dir", tmp)
    check(code == 1, f"taken admin port: exit code {code}")
    check(f"Unable to start Remote Admin HTTP Server on port {taken}." in err, f"taken admin port: {err!r}")
    after = snapshot(tmp)
    after.pop("KyEngine.lock", None)
    check(after == before, f"taken admin port: files changed {sorted(before)} -> {sorted(after)}")

# A data folder path that is a file.
with TempFolder() as tmp:
    path = os.path.join(tmp, "file")
    open(path, "w").close()
    code, _, err = run("--data-dir", path)
    check(code == 1 and "KyEngine:" in err, f"file as data folder: {code} {err!r}")

finish()
