"""The engine starts on a data folder, writes its defaults on a first start,
keeps every setting it does not own, and stops in order on SIGTERM and SIGINT
with exit code 0."""
import os
import signal
import stat
import sys

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import Engine, TempFolder, check, finish, read_ini, run  # noqa: E402

# --version and --help
code, out, _ = run("--version")
check(code == 0 and "3.0.1R" in out, f"--version: {code} {out!r}")
code, out, _ = run("--help")
check(code == 0 and "--data-dir" in out and "./data" in out, f"--help: {code} {out!r}")
code, _, err = run("--bogus")
check(code == 2 and "--bogus" in err, f"unknown option: {code} {err!r}")

# A first start on a folder that does not exist yet, stopped by each signal.
for sig in (signal.SIGTERM, signal.SIGINT):
    with TempFolder() as tmp:
        data = os.path.join(tmp, "new", "data")
        with Engine("--data-dir", data) as engine:
            check(engine.wait_running(), f"{sig.name}: engine did not start: {engine.stderr()}")
            mode = stat.S_IMODE(os.stat(data).st_mode)
            check(mode == 0o700, f"data folder mode {oct(mode)}")
            ini = read_ini(os.path.join(data, "Ky.ini"))
            check(ini.get("Web Listeners", {}).get("Count") == "1", f"first start Ky.ini: {ini}")
            check(ini.get("Web Listeners", {}).get("0") == "Default", f"first start Ky.ini: {ini}")
            check(ini.get("ServerData", {}).get("CacheSize") == "256", f"first start Ky.ini: {ini}")
            code = engine.stop(sig)
            check(code == 0, f"{sig.name}: exit code {code}, stderr: {engine.stderr()}")
            check("stopped" in engine.stderr(), f"{sig.name}: no stop line: {engine.stderr()}")

# The default data folder is ./data of the current folder.
with TempFolder() as tmp:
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
                b"[DynamicDNS]\r\nCount=0\r\n[AdminServer]\r\nPort=9000\r\n")
    with open(os.path.join(tmp, "Ky.ini"), "wb") as f:
        f.write(original)
    with Engine("--data-dir", tmp) as engine:
        check(engine.wait_running(), f"kept settings: engine did not start: {engine.stderr()}")
        # The dynamic-DNS updater may add its keys while the engine runs
        # (when the machine's own address is public); nothing else changes.
        with open(os.path.join(tmp, "Ky.ini"), "rb") as f:
            running = f.read().split(b"\r\n")
        check(all(line in running for line in original.split(b"\r\n")), "Ky.ini changed while the engine ran")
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
        ("AdminServer", "Port"): "9000",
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

# A data folder path that is a file.
with TempFolder() as tmp:
    path = os.path.join(tmp, "file")
    open(path, "w").close()
    code, _, err = run("--data-dir", path)
    check(code == 1 and "KyEngine:" in err, f"file as data folder: {code} {err!r}")

finish()
