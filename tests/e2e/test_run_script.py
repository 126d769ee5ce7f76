"""run.sh as a newcomer meets it. First start: the values it writes into
Ky.ini are checked before anything is installed, built or written; good ones
give a working Ky.ini; the back end it suggests (and the README's example)
serves a folder of its own, never the data folder with the engine's keys.
Later starts: KY_* values given are named as not applied. Installing: only
what building and running need, none of the test peers.
Runs a copy of run.sh whose installer, cmake and engine are stand-ins."""
import configparser
import os
import re
import shlex
import shutil
import stat
import subprocess
import sys
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import SOURCE_DIR, TempFolder, check, finish, free_port, stop_peer, wait_port  # noqa: E402
from script_stubs import (TEST_PEERS, copy_script, package_tool_stubs, requested_packages, run_script,  # noqa: E402
                          stub)


def run_folder(tmp, installer=False):
    """A copy of run.sh in `tmp` with cmake and the engine stubbed; the
    installer is the real one over stubbed package tools when `installer`,
    else a stub."""
    copy_script(tmp, "run.sh")
    if installer:
        copy_script(tmp, "scripts/install-deps.sh")
        package_tool_stubs(tmp)
    else:
        stub(os.path.join(tmp, "scripts", "install-deps.sh"))
    stub(os.path.join(tmp, "tools", "cmake"))
    stub(os.path.join(tmp, "build", "bin", "KyEngine"))


def status_of(url):
    try:
        with urllib.request.urlopen(url, timeout=10) as answer:
            return answer.status, answer.read()
    except urllib.error.HTTPError as error:
        return error.code, b""


def check_serves_own_folder(label, command, cwd, port):
    """Starts the back-end command in `cwd` (the folder holding data/) and
    checks that it serves the test page but nothing of data/."""
    args = shlex.split(command)
    check(args[:3] == ["python3", "-m", "http.server"], f"{label}: not the expected server: {command!r}")
    server = subprocess.Popen(args, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_port(port)
        status, body = status_of(f"http://127.0.0.1:{port}/")
        check(status == 200, f"{label}: / answered {status}")
        for path in ("/data/Ky.ini", "/data/", "/Ky.ini", "/run.sh"):
            status, body = status_of(f"http://127.0.0.1:{port}{path}")
            check(status == 404, f"{label}: {path} answered {status} {body[:80]!r}")
    finally:
        stop_peer(server)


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
    run_folder(tmp)
    calls = os.path.join(tmp, "build", "calls.log")

    for name, value in BAD:
        done = run_script(tmp, "run.sh", {name: value})
        lines = done.stderr.strip().splitlines()
        check(done.returncode == 2, f"{name}={value!r}: exit code {done.returncode}")
        check(len(lines) == 1 and name in lines[0] and value in lines[0], f"{name}={value!r}: {done.stderr!r}")
        check(not os.path.exists(os.path.join(tmp, "data")), f"{name}={value!r}: data folder written")
        check(not os.path.exists(calls), f"{name}={value!r}: installed or built before refusing")

    done = run_script(tmp, "run.sh", {"KY_BACKEND": "localhost:08001", "KY_SITE_PORT": "18080",
                                      "KY_PROXY_PORT": "13128", "KY_ADMIN_PORT": "65535"})
    check(done.returncode == 0 and done.stderr == "", f"good values: {done.returncode} {done.stderr}")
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
    check("--bind localhost --directory www" in done.stdout, f"no back-end hint for localhost: {done.stdout!r}")

    # Later starts use the existing Ky.ini as it is. Values given then, good
    # or bad, are named on one line with the way to apply them; none given,
    # nothing is said.
    before = open(ini, "rb").read()
    given_cases = [
        ({}, []),
        ({"KY_BACKEND": "127.0.0.1:9000"}, ["KY_BACKEND"]),
        ({"KY_SITE_PORT": "8081", "KY_ADMIN_PORT": "abc", "KY_PROXY_PORT": ""}, ["KY_SITE_PORT", "KY_ADMIN_PORT"]),
        ({"KY_BACKEND": "foo bar", "KY_SITE_PORT": "1", "KY_PROXY_PORT": "2", "KY_ADMIN_PORT": "3"},
         ["KY_BACKEND", "KY_SITE_PORT", "KY_PROXY_PORT", "KY_ADMIN_PORT"]),
    ]
    for env, named in given_cases:
        os.remove(calls)
        done = run_script(tmp, "run.sh", env)
        lines = done.stderr.strip().splitlines()
        label = f"existing Ky.ini with {env}"
        check(done.returncode == 0 and open(ini, "rb").read() == before, f"{label}: exit {done.returncode}")
        check("KyEngine --data-dir ./data" in (open(calls).read() if os.path.exists(calls) else ""),
              f"{label}: engine not started")
        if not named:
            check(lines == [], f"{label}: {done.stderr!r}")
            continue
        check(len(lines) == 1, f"{label}: {done.stderr!r}")
        if lines:
            said = set(re.findall(r"KY_[A-Z_]+", lines[0]))
            check(said == set(named) and "not applied" in lines[0] and "delete data/Ky.ini" in lines[0],
                  f"{label}: {lines[0]!r}")

# The back end suggested on a first start, and the README's example, run in
# the folder that holds data/: they serve the test page, never data/.
with TempFolder() as tmp:
    run_folder(tmp)
    port = free_port()
    done = run_script(tmp, "run.sh", {"KY_BACKEND": f"127.0.0.1:{port}"})
    suggested = re.search(r"python3 -m http\.server [^(\n]*", done.stdout)
    check(done.returncode == 0 and suggested is not None, f"no back-end suggestion: {done.stdout!r}")
    check(os.path.isdir(os.path.join(tmp, "www")) and not os.path.exists(os.path.join(tmp, "www", "data")),
          "www/ missing or holding data/")
    if suggested:
        check_serves_own_folder("run.sh's suggestion", suggested.group(0).strip(), tmp, port)

    readme = open(os.path.join(SOURCE_DIR, "README.md")).read()
    example = [line.split("#")[0].strip().rstrip("&").strip() for line in readme.splitlines()
               if "-m http.server" in line]
    check(len(example) == 1, f"README's back-end examples: {example}")
    if example:
        shutil.rmtree(os.path.join(tmp, "www"), ignore_errors=True)
        # The lines before it that make the folder it serves.
        block = readme[:readme.index(example[0])].rsplit("```sh", 1)[1]
        subprocess.run(["bash", "-c", block], cwd=tmp, check=False, timeout=10)
        check_serves_own_folder("README's example", re.sub(r"\b8000\b", str(port), example[0], count=1), tmp, port)

# Installing: run.sh asks the real installer for what building and running
# need, and for none of the test peers (nginx would start on port 80).
with TempFolder() as tmp:
    run_folder(tmp, installer=True)
    done = run_script(tmp, "run.sh", {})
    packages = requested_packages(tmp)
    check(done.returncode == 0, f"run.sh with the real installer: {done.returncode} {done.stderr}")
    check({"cmake", "ninja-build", "libssl-dev", "qt6-base-dev", "geoip-database"} <= packages,
          f"build or run packages missing: {sorted(packages)}")
    check(not packages & TEST_PEERS, f"run.sh installs test peers: {sorted(packages & TEST_PEERS)}")

finish()
