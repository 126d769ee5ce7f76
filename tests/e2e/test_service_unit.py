"""--install-service writes a systemd unit that systemd-analyze accepts:
the engine runs as its own account with only the capabilities it needs,
sandboxed; --uninstall-service removes it. Runs against a unit path of its
own, so systemd itself is never asked to enable anything, and no account
or folder is touched."""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import ENGINE, TempFolder, check, finish, run, skip  # noqa: E402

analyze = shutil.which("systemd-analyze")
if analyze is None:
    skip("systemd-analyze is not installed; the unit file cannot be verified")

with TempFolder() as tmp:
    unit = os.path.join(tmp, "kyengine.service")
    data = os.path.join(tmp, "data dir")  # a blank in the path needs quoting
    code, out, err = run("--install-service", "--unit-path", unit, "--data-dir", data)
    check(code == 0, f"install: exit code {code}: {out} {err}")
    check(os.path.isfile(unit), "install wrote no unit")
    check(not os.path.exists(data), "install made the data folder")
    if os.path.isfile(unit):
        text = open(unit, encoding="utf-8").read()
        # The installed engine when `cmake --install` put one in place, else
        # this build's.
        started = out.rsplit("(starting ", 1)[-1].split(")", 1)[0]
        engine = os.path.realpath(ENGINE)
        if started != engine:
            check(os.path.basename(started) == "KyEngine" and os.access(started, os.X_OK),
                  f"unit starts {started!r}, neither this build's engine nor an installed one")
            engine = started
        for line in (
            "Description=Proxies web traffic to HTTP(S) servers. Works with Ky Proxy Server GUI client for administration.",
            "Type=notify",
            f'ExecStart={engine} --data-dir "{data}"',
            "After=network-online.target",
            "Wants=network-online.target",
            "Restart=on-failure",
            "User=kyengine",
            "AmbientCapabilities=CAP_NET_BIND_SERVICE CAP_NET_RAW",
            "CapabilityBoundingSet=CAP_NET_BIND_SERVICE CAP_NET_RAW",
            "NoNewPrivileges=yes",
            "LimitNOFILE=65536",
            "ProtectSystem=strict",
            f'ReadWritePaths="{data}"',
            "ProtectHome=yes",
            "PrivateTmp=yes",
            "WantedBy=multi-user.target",
        ):
            check(line + "\n" in text, f"unit lacks {line!r}:\n{text}")
        verify = subprocess.run([analyze, "verify", unit], capture_output=True, text=True, timeout=60)
        check(verify.returncode == 0, f"systemd-analyze verify: {verify.returncode} {verify.stdout} {verify.stderr}")

    code, out, err = run("--uninstall-service", "--unit-path", unit)
    check(code == 0, f"uninstall: exit code {code}: {out} {err}")
    check(not os.path.exists(unit), "uninstall left the unit")
    check(os.listdir(tmp) == [], f"leftovers: {os.listdir(tmp)}")

    # Nowhere to write: a clear error, exit 1.
    code, _, err = run("--install-service", "--unit-path", os.path.join(tmp, "missing", "k.service"))
    check(code == 1 and "KyEngine:" in err, f"install into a missing folder: {code} {err!r}")

finish()
