"""Stand-ins for the scenarios of run.sh and test.sh: a copy of the script
runs in a temporary folder whose tools/ folder comes first on PATH, so that
cmake, the package tools or the engine can be replaced by small scripts that
log how they were called."""
import os
import stat
import subprocess

from kyharness import SOURCE_DIR

LOGGING_STUB = "#!/bin/sh\necho \"$0 $*\" >> \"$(dirname \"$0\")/../calls.log\" 2>/dev/null || true\n"


def stub(path, text=LOGGING_STUB):
    """An executable script at `path`; by default it logs its call to
    calls.log in the folder above its own."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, stat.S_IRWXU)


def copy_script(folder, name):
    """Copies the repository's `name` (a path inside it) into `folder`."""
    target = os.path.join(folder, name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(os.path.join(SOURCE_DIR, name), "rb") as source, open(target, "wb") as out:
        out.write(source.read())
    os.chmod(target, stat.S_IRWXU)


def package_tool_stubs(folder):
    """dpkg-query that finds nothing installed, apt-get that logs what it is
    asked to install into `folder`/apt.log, and sudo that runs its command:
    the real scripts/install-deps.sh then asks for every package it wants."""
    tools = os.path.join(folder, "tools")
    stub(os.path.join(tools, "dpkg-query"), "#!/bin/sh\nexit 1\n")
    stub(os.path.join(tools, "apt-get"), f"#!/bin/sh\necho \"$*\" >> '{folder}/apt.log'\n")
    stub(os.path.join(tools, "sudo"), "#!/bin/sh\nexec \"$@\"\n")


def requested_packages(folder):
    """The packages apt-get was asked to install."""
    path = os.path.join(folder, "apt.log")
    if not os.path.exists(path):
        return set()
    packages = set()
    for line in open(path):
        words = line.split()
        if "install" in words:
            packages.update(w for w in words[words.index("install") + 1:] if not w.startswith("-"))
    return packages


# Packages that start services or pull in a browser: the tests' peers only.
TEST_PEERS = {"nginx", "chromium", "wrk", "goaccess", "xvfb"}


def run_script(folder, script, env, timeout=60):
    """Runs `folder`/`script` with tools/ first on PATH and `env` added."""
    full = {"PATH": os.path.join(folder, "tools") + os.pathsep + os.environ["PATH"], "HOME": folder}
    full.update(env)
    return subprocess.run(["bash", os.path.join(folder, script)], env=full, capture_output=True, text=True,
                          timeout=timeout)
