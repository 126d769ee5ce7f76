"""A reverse-proxy site on loopback with echo back ends, for the scenarios.

Site "rp": HTTP and HTTPS listeners on free ports; back ends one and two
(peers/echo_backend.py) and a port where nothing listens. Rules:
  default            -> one
  sticky.test        -> one, two (persistent cookies are on)
  failover.test      -> dead, two
  down.test          -> dead
  redir.test         -> redirect server one (301)
  auth.test          -> one, Basic authentication asked
"""
import contextlib
import os
import socket
import subprocess
import sys
import time

from kyharness import Engine, TempFolder, free_port, prepare_folder, stop_peer

HERE = os.path.dirname(__file__)


def start_backend(name):
    port = free_port()
    proc = subprocess.Popen([sys.executable, os.path.join(HERE, "peers", "echo_backend.py"), str(port), name],
                            stdout=subprocess.PIPE, text=True)
    proc.stdout.readline()  # "ready"
    return proc, port


def make_certificate(folder):
    cert, key = os.path.join(folder, "site.crt"), os.path.join(folder, "site.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=localhost"], check=True, capture_output=True)
    return cert, key


def server_line(port):
    return f"127.0.0.1:{port}/*50*4097*128*0*0"


@contextlib.contextmanager
def reverse_proxy_site(request_timeout=3):
    procs = []
    with TempFolder() as data:
        try:
            one, one_port = start_backend("one")
            two, two_port = start_backend("two")
            procs += [one, two]
            dead_port = free_port()
            http_port, https_port = free_port(), free_port()
            cert, key = make_certificate(data)
            ky = b"[Web Listeners]\r\nCount=1\r\n0=rp\r\n[Content Web Listeners]\r\nCount=0\r\n"
            prepare_folder(data, extra=ky)
            o, t, d = (f"http://127.0.0.1:{p}/" for p in (one_port, two_port, dead_port))
            site = f"""[ServerData]
UserSetHTTPServerIP=127.0.0.1
WebServerPort={http_port}
SecureWebServerPort={https_port}
RunWebServerNextTime=1
RunSecureWebServerNextTime=1
Servers={server_line(one_port)},{server_line(two_port)},{server_line(dead_port)}
Redirection Servers=127.0.0.1:{one_port}/*50*4097*No*Yes*No
[EncryptionSettings]
CertFile={cert}
PrivateKey={key}
[HTTPServerData-rp]
Domain Count=6
Domain0=http://sticky.test/
Domain1=http://failover.test/
Domain2=http://down.test/
Domain3=http://redir.test/
Domain4=http://auth.test/
Domain5=*://Default
Keep-Alive Enabled=1
Keep-Alive Timeout=30
Request Timeout={request_timeout}
Persistent Cookies=1
[HTTPServerData]
TargetServers={o}
[HTTPServerData-http://sticky.test/]
TargetServers={o},{t}
[HTTPServerData-http://failover.test/]
TargetServers={d},{t}
[HTTPServerData-http://down.test/]
TargetServers={d}
[HTTPServerData-http://redir.test/]
TargetRedirServers=rdhttp://127.0.0.1:{one_port}/
[HTTPServerData-http://auth.test/]
TargetServers={o}
AuthType=1
"""
            with open(os.path.join(data, "Ky - rp - 1.ini"), "wb") as f:
                f.write(site.replace("\n", "\r\n").encode())
            with Engine("--data-dir", data) as engine:
                if not engine.wait_running():
                    raise RuntimeError("engine did not start: " + engine.stderr())
                wait_port(http_port)
                wait_port(https_port)
                yield {"engine": engine, "http": http_port, "https": https_port, "one": one_port,
                       "two": two_port, "dead": dead_port, "data": data}
        finally:
            for p in procs:
                stop_peer(p)


def wait_port(port, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.05)
    raise RuntimeError(f"port {port} does not listen")


def raw_exchange(port, data, timeout=10, until_close=True):
    """Sends `data` on a new connection and reads until the peer closes (or
    the timeout): the bytes received and whether the peer closed."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        try:
            s.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            pass  # refused before all was written: its answer is still read below
        out = b""
        closed = False
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                piece = s.recv(65536)
            except socket.timeout:
                break
            except ConnectionResetError:
                closed = True
                break
            if not piece:
                closed = True
                break
            out += piece
            if not until_close and b"\r\n\r\n" in out:
                break
        return out, closed


def split_answers(data):
    """Answers (head text, body bytes) of a byte stream with Content-Length
    or chunked bodies."""
    answers = []
    while data:
        head, sep, rest = data.partition(b"\r\n\r\n")
        if not sep:
            break
        headers = {}
        for line in head.decode("latin-1").split("\r\n")[1:]:
            k, _, v = line.partition(":")
            headers[k.strip().lower()] = v.strip()
        if headers.get("transfer-encoding", "").lower() == "chunked":
            body = b""
            while True:
                size_line, _, rest = rest.partition(b"\r\n")
                size = int(size_line, 16)
                body += rest[:size]
                rest = rest[size + 2:]
                if size == 0:
                    break
        elif "content-length" in headers:
            n = int(headers["content-length"])
            body, rest = rest[:n], rest[n:]
        else:
            body, rest = rest, b""
        answers.append((head.decode("latin-1"), body))
        data = rest
    return answers
