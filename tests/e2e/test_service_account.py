"""The installed service's account and capabilities are enough: the engine
started as the unit says (an unprivileged account owning the data folder,
the unit's ambient capabilities and bounding set, no new privileges),
emulated with setpriv as nobody where systemd is not at hand, serves a site
on port 80 and measures its back ends' pings. Runs in a network namespace of
its own, so port 80 is free and nothing leaves it."""
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import (Admin, Engine, TempFolder, check, finish, need_nobody, need_tools,  # noqa: E402
                       prepare_folder, run, start_backend, stop_peer)
from rp_setup import rules_text, server_line  # noqa: E402

need_nobody()
need_tools("curl", "xmllint", "unshare", "ip")
if os.environ.get("KY_E2E_NETNS") != "1":
    sys.stdout.flush()
    os.environ["KY_E2E_NETNS"] = "1"
    probe = subprocess.run(["unshare", "-n", "true"], capture_output=True, timeout=10)
    if probe.returncode != 0:
        print("SKIPPED: no network namespace of our own here: " + probe.stderr.decode().strip())
        sys.exit(77)
    os.execvp("unshare", ["unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$0" "$@"', sys.executable,
                          os.path.abspath(sys.argv[0])])

NOBODY = 65534

with TempFolder() as tmp:
    # The unit as --install-service writes it.
    unit_path = os.path.join(tmp, "kyengine.service")
    data = os.path.join(tmp, "data")
    code, out, err = run("--install-service", "--unit-path", unit_path, "--data-dir", data)
    check(code == 0, f"install: {code} {out} {err}")
    unit = open(unit_path).read() if os.path.isfile(unit_path) else ""
    caps = re.search(r"^AmbientCapabilities=(.*)$", unit, re.M)
    bounding = re.search(r"^CapabilityBoundingSet=(.*)$", unit, re.M)
    names = lambda m: ",".join("+" + c.lower()[4:] for c in m.group(1).split()) if m else ""  # noqa: E731
    as_service = ["setpriv", "--reuid", str(NOBODY), "--regid", str(NOBODY), "--clear-groups"]
    if caps:
        as_service += ["--inh-caps", names(caps), "--ambient-caps", names(caps)]
    as_service += ["--bounding-set", "-all" + ("," + names(bounding) if bounding else "")]
    if re.search(r"^NoNewPrivileges=yes$", unit, re.M):
        as_service += ["--no-new-privs"]

    backend, backend_port = start_backend("origin")
    try:
        admin_port, _ = prepare_folder(data, password=None, extra=(
            b"[Web Listeners]\r\nCount=1\r\n0=rp\r\n[Content Web Listeners]\r\nCount=0\r\n"))
        site = (f"[ServerData]\nUserSetHTTPServerIP=127.0.0.1\nWebServerPort=80\nRunWebServerNextTime=1\n"
                f"RunSecureWebServerNextTime=0\nServers={server_line(backend_port)}\n")
        site += rules_text([], "", "").format(name="rp", one=f"http://127.0.0.1:{backend_port}/")
        with open(os.path.join(data, "Ky - rp - 1.ini"), "wb") as f:
            f.write(site.replace("\n", "\r\n").encode())
        os.chmod(tmp, 0o755)
        subprocess.run(["chown", "-R", f"{NOBODY}:{NOBODY}", data], check=True)

        with Engine("--data-dir", data, prefix=as_service) as engine:
            check(engine.wait_running(), f"engine did not start: {engine.stderr()}")
            with open(f"/proc/{engine.proc.pid}/status") as f:
                uids = next(line for line in f if line.startswith("Uid:")).split()[1:]
            check(uids == [str(NOBODY)] * 4, f"the engine runs as {uids}")
            done = subprocess.run(["curl", "-s", "--max-time", "20", "http://127.0.0.1:80/page"],
                                  capture_output=True, timeout=30)
            check(done.returncode == 0 and b"origin" in done.stdout,
                  f"site on port 80: {done.returncode} {done.stdout[:200]!r} {engine.stderr()}")
            # Root on this machine administers it without a password; the
            # back end's ping is measured (4097: it could not be).
            admin = Admin(admin_port, password="")
            ping = None
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline:
                _, answer = admin.ask("GET_SERVERS_DATA", [("serverName", "rp")])
                fields = answer.get("serversData", "").split("*")
                ping = fields[2] if len(fields) > 2 else None
                if ping not in (None, "4097"):
                    break
                time.sleep(0.5)
            check(ping is not None and ping.isdigit() and int(ping) < 4096, f"the back end's ping: {ping}")
            check(engine.stop() == 0, "exit code")
    finally:
        stop_peer(backend)

finish()
