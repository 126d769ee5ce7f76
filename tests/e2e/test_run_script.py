"""run.sh's first start: the values it writes into Ky.ini are checked before
anything is installed, built or written; good ones give a working Ky.ini.
Runs a copy of run.sh whose installer, cmake and engine are stand-ins."""
import configparser
import os
import shutil
import stat
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import SOURCE_DIR, TempFolder, check, finish  # noqa: E402

STUB = "#!/bin/sh\necho \"$0 $*\" >> \"$(dirname \"$0\")/../calls.log\" 2>/dev/null || true\n"


def stub(path, text=STUB):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, stat.S_IRWXU)


def run_script(folder, env):
    tools = os.path.join(folder, "tools")
    full = {"PATH": tools + os.pathsep + os.environ["PATH"], "HOME": folder}
    full.update(env)
    return subprocess.run(["bash", os.path.join(folder, "run.sh")], env=full, capture_output=True, text=True,
                          timeout=60)


BAD = [
    ("KY_BACKEND", "http://127.0.0.1:18700"),
    ("KY_BACKEND", "127.0.0.1"),
    ("KY_BACKEND", "127.0.0.1:99999"),
    ("KY_BACKEND", "foo bar"),
    ("KY_BACKEND", "127.0.0.1:0"),
    ("KY_BACKEND", ":8000"),
    ("KY_BACKEND", "127.0.0.1:80x"),
    ("KY_SITE_PORT", "0"),
    ("KY_SITE_PORT", "65536"),
    ("KY_PROXY_PORT", "31 28"),
    ("KY_ADMIN_PORT", "-1"),
    ("KY_ADMIN_PORT", "abc"),
]

with TempFolder() as tmp:
    shutil.copy(os.path.join(SOURCE_DIR, "run.sh"), tmp)
    stub(os.path.join(tmp, "scripts", "install-deps.sh"))
    stub(os.path.join(tmp, "tools", "cmake"))
    stub(os.path.join(tmp, "build", "bin", "KyEngine"))
    calls = os.path.join(tmp, "build", "calls.log")

    for name, value in BAD:
        done = run_script(tmp, {name: value})
        lines = done.stderr.strip().splitlines()
        check(done.returncode == 2, f"{name}={value!r}: exit code {done.returncode}")
        check(len(lines) == 1 and name in lines[0] and value in lines[0], f"{name}={value!r}: {done.stderr!r}")
        check(not os.path.exists(os.path.join(tmp, "data")), f"{name}={value!r}: data folder written")
        check(not os.path.exists(calls), f"{name}={value!r}: installed or built before refusing")

    done = run_script(tmp, {"KY_BACKEND": "localhost:08001", "KY_SITE_PORT": "18080", "KY_PROXY_PORT": "13128",
                            "KY_ADMIN_PORT": "65535"})
    check(done.returncode == 0, f"good values: {done.returncode} {done.stderr}")
    ini = os.path.join(tmp, "data", "Ky.ini")
    check(os.path.isfile(ini), "no Ky.ini")
    if os.path.isfile(ini):
        check(stat.S_IMODE(os.stat(ini).st_mode) == 0o600, "Ky.ini is not 0600")
        check(stat.S_IMODE(os.stat(os.path.dirname(ini)).st_mode) == 0o700, "data is not 0700")
        parser = configparser.ConfigParser(interpolation=None)
        parser.optionxform = str
        parser.read(ini)
        expected = {
            ("AdminServer", "Port"): "65535", ("AdminServer", "SecurePort"): "65534",
            ("ServerData", "WebServerPort"): "18080", ("ServerData", "Servers"): "localhost:8001/*50*4097*128*0*0",
            ("HTTPServerData", "TargetServers"): "http://localhost:8001/",
            ("CProxyServerData", "WebServerPort"): "13128",
        }
        for (section, key), value in expected.items():
            got = parser.get(section, key, fallback=None)
            check(got == value, f"[{section}] {key}={got!r}, want {value!r}")
        check(not os.path.exists(ini + ".new"), "temporary file left")
    log = open(calls).read() if os.path.exists(calls) else ""
    check("KyEngine --data-dir ./data" in log, f"engine not started on ./data: {log!r}")
    check("port 65535, empty password" in done.stdout, f"no administration hint: {done.stdout!r}")

    # An existing Ky.ini is used as it is; the variables are not looked at.
    os.remove(calls)
    before = open(ini, "rb").read()
    done = run_script(tmp, {"KY_BACKEND": "foo bar"})
    check(done.returncode == 0 and open(ini, "rb").read() == before, f"existing Ky.ini: {done.returncode}")

finish()
