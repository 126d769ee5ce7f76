"""Headless Chromium driven over its DevTools pipe (--remote-debugging-pipe):
the browser reads NUL-ended JSON commands on its descriptor 3 and answers on
4. Events are handed to a callback while a command waits for its answer, so
a scenario can answer the browser's questions (proxy credentials) as they
come."""
import base64
import fcntl
import json
import os
import select
import shutil
import subprocess
import time

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")

BASE_ARGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-sync",
             "--disable-background-networking", "--disable-component-update", "--disable-dev-shm-usage",
             "--remote-debugging-pipe", "--window-size=800,600"]


class DevTools:
    def __init__(self, to_browser, from_browser):
        self.out, self.inp, self.next_id, self.buffer = to_browser, from_browser, 0, b""
        self.on_event = None  # called with each event's message

    def send(self, method, session=None, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self.out, json.dumps(message).encode() + b"\0")
        return self.next_id

    def pump(self, timeout):
        """Reads one message, or None when none came in time."""
        while b"\0" not in self.buffer:
            if not select.select([self.inp], [], [], max(0.0, timeout))[0]:
                return None
            piece = os.read(self.inp, 1 << 20)
            if not piece:
                raise EOFError("the browser closed its pipe")
            self.buffer += piece
        raw, self.buffer = self.buffer.split(b"\0", 1)
        message = json.loads(raw)
        if "method" in message and self.on_event is not None:
            self.on_event(message)
        return message

    def call(self, method, session=None, timeout=30, **params):
        wanted = self.send(method, session, **params)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            answer = self.pump(deadline - time.monotonic())
            if answer is not None and answer.get("id") == wanted:
                if "error" in answer:
                    raise RuntimeError(f"{method}: {answer['error']}")
                return answer.get("result", {})
        raise TimeoutError(method)

    def evaluate(self, session, expression):
        return self.call("Runtime.evaluate", session, expression=expression,
                         returnByValue=True).get("result", {}).get("value")

    def wait_for(self, session, expression, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.evaluate(session, expression):
                return True
            self.pump(0.2)
        return False

    def screenshot(self, session, path):
        data = base64.b64decode(self.call("Page.captureScreenshot", session, format="png")["data"])
        with open(path, "wb") as f:
            f.write(data)
        return data

    def new_page(self):
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        session = self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        self.call("Page.enable", session)
        return session


class Browser:
    """A headless Chromium with its own profile in `profile`; `args` are
    added to the usual ones. Use as a context manager; .devtools talks to it."""

    def __init__(self, profile, args=()):
        # The browser's ends above 4, so that the shell's redirections cannot
        # overwrite one with the other.
        to_browser_read, to_browser = os.pipe()
        from_browser, from_browser_write = os.pipe()
        high = [fcntl.fcntl(low, fcntl.F_DUPFD, 10) for low in (to_browser_read, from_browser_write)]
        os.close(to_browser_read)
        os.close(from_browser_write)
        to_browser_read, from_browser_write = high
        self.process = subprocess.Popen(
            ["bash", "-c", f'exec "$0" "$@" 3<&{to_browser_read} 4>&{from_browser_write}', CHROMIUM, *BASE_ARGS,
             f"--user-data-dir={profile}", *args, "about:blank"],
            pass_fds=(to_browser_read, from_browser_write), cwd=profile, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(to_browser_read)
        os.close(from_browser_write)
        self.devtools = DevTools(to_browser, from_browser)
        self.fds = (to_browser, from_browser)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.process.kill()
        self.process.wait()
        for fd in self.fds:
            os.close(fd)
        return False
