"""A scenario on a small file system of its own: the scenario runs again
in a user, mount and network namespace of its own (loopback up) with a
tmpfs mounted on a fresh folder, which it can fill."""
import os
import shutil
import subprocess
import sys

from kyharness import skip


def enter_private_tmpfs(size):
    """Re-runs the scenario in a user, mount and network namespace of its
    own with a tmpfs of `size` ("4m") mounted on a fresh folder; the
    folder's path. Skips when the machine allows no such namespace."""
    mounted = os.environ.get("KY_E2E_TMPFS")
    if mounted:
        return mounted
    folder = os.path.realpath(os.path.join(os.environ.get("TMPDIR", "/tmp"), f"ky_e2e_tmpfs_{os.getpid()}"))
    os.makedirs(folder, mode=0o700)
    script = f'ip link set lo up 2>/dev/null; mount -t tmpfs -o size={size},mode=0700 tmpfs "$KY_E2E_TMPFS" && exec "$0" "$@"'
    env = dict(os.environ, KY_E2E_TMPFS=folder, KY_E2E_ISOLATED="1")
    try:
        probe = subprocess.run(["unshare", "-rmn", "sh", "-c", script, "true"], env=env, capture_output=True,
                               timeout=20)
        if probe.returncode != 0:
            skip("no private mount namespace with a tmpfs can be made here: " + probe.stderr.decode().strip())
        sys.stdout.flush()
        sys.stderr.flush()
        done = subprocess.run(["unshare", "-rmn", "sh", "-c", script, sys.executable, os.path.abspath(sys.argv[0])],
                              env=env)
        sys.exit(done.returncode)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def fill(folder):
    """Writes a file in `folder` until the file system is full."""
    for name, block in (("filler", 65536), ("filler2", 512)):  # then what a small write still finds
        with open(os.path.join(folder, name), "wb", buffering=0) as f:
            try:
                while f.write(b"\0" * block):
                    pass
            except OSError:
                pass
