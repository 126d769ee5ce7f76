"""Starts and stops the real KyEngine for the scenarios, and always cleans up.

Every engine started here is killed when its scenario ends, whatever
happened; every temporary folder is removed.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

BIN_DIR = os.environ.get("KY_BIN_DIR", "")
ENGINE = os.path.join(BIN_DIR, "KyEngine")
START_TIMEOUT = 20.0  # the sanitizer build starts slowly
STOP_TIMEOUT = 10.0

_failures = []


def check(condition, message):
    """Records a failure and carries on, so one run reports them all."""
    if not condition:
        _failures.append(message)
        print("FAIL: " + message, file=sys.stderr)


def finish():
    """Exit status of the scenario: 0 when every check held."""
    if _failures:
        print(f"{len(_failures)} check(s) failed", file=sys.stderr)
        sys.exit(1)
    print("all checks held")
    sys.exit(0)


def skip(reason):
    print("SKIPPED: " + reason)
    sys.exit(77)


class TempFolder:
    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="ky_e2e_")

    def __enter__(self):
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)


class Engine:
    """One KyEngine process; use with `with`. Its stderr is collected."""

    def __init__(self, *args, cwd=None):
        self.args = [ENGINE, *args]
        self.cwd = cwd
        self.proc = None
        self._err = []
        self._reader = None

    def __enter__(self):
        self.proc = subprocess.Popen(self.args, cwd=self.cwd, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self._reader.join(timeout=5)

    def _read(self):
        for line in self.proc.stderr:
            self._err.append(line)

    def stderr(self):
        return "".join(self._err)

    def wait_running(self):
        """True once the engine reported that it runs (it has started)."""
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if "running on" in self.stderr():
                return True
            if self.proc.poll() is not None:
                return False
            time.sleep(0.05)
        return False

    def stop(self, sig=signal.SIGTERM, timeout=STOP_TIMEOUT):
        """Sends `sig`; the exit code, or None when it did not end in time."""
        self.proc.send_signal(sig)
        return self.wait(timeout)

    def wait(self, timeout=STOP_TIMEOUT):
        try:
            code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        self._reader.join(timeout=5)
        return code


def run(*args, cwd=None, timeout=STOP_TIMEOUT * 3):
    """Runs KyEngine to its end: (exit code, stdout, stderr)."""
    done = subprocess.run([ENGINE, *args], cwd=cwd, capture_output=True, text=True, timeout=timeout)
    return done.returncode, done.stdout, done.stderr


def snapshot(folder):
    """Every file under `folder` with its size, mtime (ns) and bytes."""
    state = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            st = os.lstat(path)
            data = None
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    data = f.read()
            state[os.path.relpath(path, folder)] = (st.st_mode, st.st_size, st.st_mtime_ns, data)
    return state


def read_ini(path):
    """{section: {key: value}} with the engine's rules (case kept as written)."""
    sections = {}
    current = None
    with open(path, "rb") as f:
        for raw in f.read().split(b"\r\n"):
            line = raw.strip()
            if not line or line.startswith(b";"):
                continue
            if line.startswith(b"[") and line.endswith(b"]"):
                current = sections.setdefault(line[1:-1].decode("latin-1"), {})
            elif current is not None and b"=" in line:
                key, value = line.split(b"=", 1)
                current.setdefault(key.decode("latin-1"), value.decode("latin-1"))
    return sections
