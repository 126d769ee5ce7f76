"""The two kinds of listener a request reaches an echo back end through, for
the scenarios of behaviours both proxies share: a site (reverse proxy),
addressed in origin form (its rules pick the back end), and a content proxy,
addressed by absolute URI (the URI names the origin). A shared scenario
loops its case table over `both()`; only the addressing differs."""
import concurrent.futures
import contextlib
import subprocess

from cp_setup import content_proxy
from rp_setup import reverse_proxy_site


class Listener:
    """One listener under test: where clients connect, how they name a path
    on the echo back end behind it, and its engine."""

    def __init__(self, kind, port, engine, backend_port, absolute, setup):
        self.kind = kind
        self.port = port  # where clients connect
        self.engine = engine
        self.backend_port = backend_port  # the echo back end behind it
        self.absolute = absolute
        self.setup = setup  # the set-up's own dictionary
        self.host = b"127.0.0.1"  # the Host value of request()
        # The line an HTTP/1.0 client asks its connection to stay open with.
        self.keep_alive = b"Proxy-Connection: keep-alive" if absolute else b"Connection: keep-alive"

    def __str__(self):
        return self.kind

    def target(self, path):
        """The request target for `path` (bytes or text) on the echo back end."""
        path = path.encode() if isinstance(path, str) else path
        return (b"http://127.0.0.1:%d" % self.backend_port + path) if self.absolute else path

    def request_line(self, method, path, version=b"HTTP/1.1"):
        return method + b" " + self.target(path) + b" " + version + b"\r\n"

    def request(self, method, path, headers=b"", version=b"HTTP/1.1"):
        """A whole head: the request line, a Host line and `headers` (each
        ending with CRLF)."""
        return self.request_line(method, path, version) + b"Host: " + self.host + b"\r\n" + headers + b"\r\n"

    def url(self, path):
        """The URL a client names for `path` on the echo back end."""
        return f"http://127.0.0.1:{self.backend_port if self.absolute else self.port}{path}"

    def curl(self, *args, timeout=20):
        """curl with `args` (URLs from url()), through the content proxy
        where it is one: (exit code, stdout)."""
        proxy = ["-x", f"http://127.0.0.1:{self.port}"] if self.absolute else []
        done = subprocess.run(["curl", "-s", "--max-time", str(timeout), *proxy, *args], capture_output=True)
        return done.returncode, done.stdout


@contextlib.contextmanager
def both(site=None, cp=None):
    """A site and a content proxy, each in an engine of its own, started
    side by side; `site` and `cp` are keyword arguments of their set-ups."""
    managers = [reverse_proxy_site(**(site or {})), content_proxy(**(cp or {}))]
    with contextlib.ExitStack() as stack:
        with concurrent.futures.ThreadPoolExecutor(len(managers)) as pool:
            starting = [pool.submit(m.__enter__) for m in managers]
        failed = None
        for manager, started in zip(managers, starting):
            if started.exception() is None:
                stack.push(manager.__exit__)
            else:
                failed = failed or started.exception()
        if failed:
            raise failed
        site, cp = (started.result() for started in starting)
        yield [Listener("site", site["http"], site["engine"], site["one"], False, site),
               Listener("content proxy", cp["proxy"], cp["engine"], cp["echo"], True, cp)]
