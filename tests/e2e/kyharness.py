"""Starts and stops the real KyEngine for the scenarios, and always cleans up.

Every engine started here is killed when its scenario ends, whatever
happened; every temporary folder is removed.
"""
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

BIN_DIR = os.environ.get("KY_BIN_DIR", "")
ENGINE = os.path.join(BIN_DIR, "KyEngine")
SOURCE_DIR = os.environ.get("KY_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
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
    """One KyEngine process; use with `with`. Its stderr is collected.
    `prefix` starts it through another program (AS_NOBODY and the like)."""

    def __init__(self, *args, cwd=None, prefix=()):
        self.args = [*prefix, ENGINE, *args]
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


def settled_snapshot(folder, quiet=1.5, timeout=15.0):
    """The snapshot of `folder` once nothing in it has changed for `quiet`
    seconds: a running engine saves its files a moment after it started
    (the first ping results, for one)."""
    deadline = time.monotonic() + timeout
    state = snapshot(folder)
    since = time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.1)
        now = snapshot(folder)
        if now != state:
            state, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            break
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


# ---- administration ------------------------------------------------------

ADMIN_PASSWORD = "e2e secret"


def scramble(text):
    """The byte-complement form of a password, which the engine turns into a hash."""
    return bytes(0xFF ^ b for b in text.encode())


def stop_peer(proc, timeout=5):
    """Ends a peer process the way it expects: SIGTERM first, so that a
    server with children (nginx's master) takes its workers along, then
    SIGKILL when it does not go in time."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=timeout)
            return
        except subprocess.TimeoutExpired:
            proc.kill()
    proc.wait()


# Scenarios run in parallel, and the kernel may hand a port that one of them
# was just given (and has not bound yet) to the next: every port handed out
# is claimed by a file here for ten minutes, so no two scenarios get the same.
_PORT_CLAIMS = os.path.join(tempfile.gettempdir(), "ky_e2e_ports")
_PORT_CLAIM_SECONDS = 600


def _unassigned_ports():
    """Ports below the kernel's range for outgoing connections: an engine
    killed and started again must find its ports free, and a port in that
    range may meanwhile be taken by any connection another scenario opens.
    None when the range leaves too few below it."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return None
    return range(max(1024, low // 2), low) if low >= 4096 else None


def free_port():
    """A loopback TCP port that was free a moment ago and that no scenario
    running now was given."""
    import random
    os.makedirs(_PORT_CLAIMS, exist_ok=True)
    candidates = _unassigned_ports()
    for _ in range(1000):
        with socket.socket() as s:
            if candidates is None:
                s.bind(("127.0.0.1", 0))
            else:
                try:
                    s.bind(("127.0.0.1", random.choice(candidates)))
                except OSError:
                    continue
            port = s.getsockname()[1]
        claim = os.path.join(_PORT_CLAIMS, str(port))
        try:
            os.close(os.open(claim, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o644))
            return port
        except FileExistsError:
            try:
                if time.time() - os.stat(claim).st_mtime > _PORT_CLAIM_SECONDS:
                    os.unlink(claim)  # an old run's: free for the next try
            except FileNotFoundError:
                pass
    raise RuntimeError("no free loopback port")


# The listening side of a site that is not to listen (the "Default" site's
# keys live in Ky.ini's [ServerData]; another site's in "Ky - <name> - 1.ini").
SITE_OFF = (b"[ServerData]\r\nUserSetHTTPServerIP=127.0.0.1\r\nRunWebServerNextTime=0\r\n"
            b"RunSecureWebServerNextTime=0\r\n")


def admin_section(http_port, https_port, password=ADMIN_PASSWORD, address="127.0.0.1"):
    """[AdminServer] of Ky.ini putting the listeners on loopback; the
    password in the scrambled form, which the engine turns into a hash. The
    "Default" site's listeners stay off (they would listen on every
    address, ports 80 and 443, by default)."""
    text = (b"[AdminServer]\r\nIP=" + address.encode() + b"\r\nPort=" + str(http_port).encode() +
            b"\r\nSecurePort=" + str(https_port).encode() + b"\r\n")
    if password is not None:
        text += b"Password=" + scramble(password) + b"\r\n"
    return text + SITE_OFF


# No content-proxy instance: without the section the engine creates one named
# "Default" listening on every address, port 8080.
CONTENT_OFF = b"[Content Web Listeners]\r\nCount=0\r\n"


def make_certificate(folder, name="site", subject="/CN=localhost", extension=None, host=None):
    """A self-signed certificate and its key, made by openssl in `folder`:
    (certificate file, key file). For localhost unless `subject` says
    otherwise, with the openssl extension `extension` when given; with
    `host`, for that name (as its subjectAltName too, which name checks
    read)."""
    if host:
        subject, extension = f"/CN={host}", f"subjectAltName=DNS:{host}"
    cert, key = os.path.join(folder, name + ".crt"), os.path.join(folder, name + ".key")
    args = ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
            "-subj", subject]
    if extension:
        args += ["-addext", extension]
    subprocess.run(args, check=True, capture_output=True)
    return cert, key


# The response cache off: a scenario of another behaviour sees every
# request reach its back end, as it describes.
CACHE_OFF = b"CacheSize=0\r\nDiskCacheSize=0\r\n"


def prepare_folder(folder, extra=b"", password=ADMIN_PASSWORD, certificate=None, cache=False):
    """Makes `folder` (0700) with a Ky.ini whose administration listeners
    are on free loopback ports and that has no content-proxy instance
    unless `extra` names its own [Content Web Listeners], followed by
    `extra` (which starts with a section line). `certificate` (files from
    make_certificate), when given, becomes the administration listener's,
    so that the engine need not make one (slow in a sanitizer build). The
    response cache is off unless `cache` is set.
    Returns (http, https)."""
    os.makedirs(folder, mode=0o700, exist_ok=True)
    ports = (free_port(), free_port())
    if certificate:
        for source, name in zip(certificate, ("KyAdmin.crt", "KyAdmin.key")):
            shutil.copyfile(source, os.path.join(folder, name))
            os.chmod(os.path.join(folder, name), 0o600)
    if b"[Content Web Listeners]" not in extra:
        extra = CONTENT_OFF + extra
    with open(os.path.join(folder, "Ky.ini"), "wb") as f:
        f.write(admin_section(*ports, password=password) + (b"" if cache else CACHE_OFF) + extra)
    return ports


def request_xml(word, fields=(), password=ADMIN_PASSWORD, type_text="request"):
    """A request document; fields is a list of (name, value)."""
    from xml.sax.saxutils import escape
    data = "".join(f"<{name}>{escape(value)}</{name}>" for name, value in fields)
    return (f'<?xml version="1.0"?>\n<message><type>{escape(type_text)}</type>'
            f"<adminlogindata><username></username><password>{escape(password)}</password></adminlogindata>"
            f"<requestType>{escape(word)}</requestType><data>{data}</data></message>\n")


def curl(url, body=None, method=None, extra=(), timeout=20, prefix=()):
    """Runs curl: (status code or 0, answer body bytes, curl's exit code).
    `prefix` runs it through another program (AS_NOBODY: as another account)."""
    args = [*prefix, "curl", "-q", "-s", "-k", "-o", "-", "-w", "\n%{http_code}", "--max-time", str(timeout)]
    if method:
        args += ["-X", method]
    if body is not None:
        args += ["--data-binary", "@-", "-H", "Content-Type: application/xml"]
    args += list(extra) + [url]
    done = subprocess.run(args, input=body if isinstance(body, bytes) or body is None else body.encode(),
                          capture_output=True, timeout=timeout + 10)
    out, _, code = done.stdout.rpartition(b"\n")
    return int(code or b"0"), out, done.returncode


def xml_field(answer, xpath):
    """One value of an answer document, read by xmllint."""
    done = subprocess.run(["xmllint", "--xpath", f"string({xpath})", "-"], input=answer,
                          capture_output=True, timeout=10)
    text = done.stdout.decode()
    # xmllint ends what it prints with a line end of its own.
    return text[:-1] if text.endswith("\n") else text


def answer_fields(answer):
    """(responseType, {field: value}) of an answer document, by xmllint."""
    kind = xml_field(answer, "/message/responseType")
    names = subprocess.run(["xmllint", "--xpath", "/message/data/*", "-"], input=answer,
                           capture_output=True, timeout=10).stdout.decode()
    import re
    fields = {}
    for name in re.findall(r"<([A-Za-z0-9_]+)[ />]", names):
        fields[name] = xml_field(answer, f"/message/data/{name}")
    return kind, fields


def need_tools(*tools):
    for tool in tools:
        if shutil.which(tool) is None:
            skip(f"{tool} is not installed")


def comma_text(text):
    """Reads a comma text with the engine's rules (quotes, blanks separate)."""
    items = []
    i, n = 0, len(text)
    if n == 0:
        return items
    while True:
        while i < n and ord(text[i]) <= 32:
            i += 1
        if i < n and text[i] == '"':
            i += 1
            item = []
            while i < n:
                if text[i] == '"':
                    if i + 1 < n and text[i + 1] == '"':
                        item.append('"')
                        i += 2
                        continue
                    i += 1
                    break
                item.append(text[i])
                i += 1
            items.append("".join(item))
        else:
            start = i
            while i < n and text[i] != "," and ord(text[i]) > 32:
                i += 1
            items.append(text[start:i])
        while i < n and ord(text[i]) <= 32:
            i += 1
        if i >= n:
            return items
        if text[i] == ",":
            i += 1
            if i >= n:
                items.append("")
                return items


# The account nobody (65534) for a command run by root: setpriv's prefix.
AS_NOBODY = ("setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups")


def need_nobody():
    """Skips the scenario unless it can run commands as nobody (root with
    setpriv)."""
    if os.geteuid() != 0:
        skip("runs as uid %d, not root: cannot act as another local account" % os.geteuid())
    need_tools("setpriv")


class Admin:
    """Posts administration requests to one engine's HTTP listener; with
    `prefix` (AS_NOBODY) through that program, as another account."""

    def __init__(self, port, host="127.0.0.1", password=ADMIN_PASSWORD, scheme="http", extra=(), prefix=()):
        self.url = f"{scheme}://{host}:{port}/"
        self.password = password
        self.extra = tuple(extra)
        self.prefix = tuple(prefix)

    def ask(self, word, fields=(), password=None):
        """(responseType, {field: value}); ("", {}) when there is no answer."""
        body = request_xml(word, fields, self.password if password is None else password)
        status, answer, _ = curl(self.url, body, extra=self.extra, prefix=self.prefix)
        if status != 200:
            return "", {"status": str(status)}
        return answer_fields(answer)


def read_w3c_log(path):
    """A W3C log file: (its #Fields line, the field names, one dict per
    record)."""
    with open(path, "rb") as f:
        lines = f.read().decode("latin-1").split("\r\n")
    fields_line = next(line for line in lines if line.startswith("#Fields: "))
    names = fields_line[len("#Fields: "):].split()
    records = [dict(zip(names, line.split(" "))) for line in lines if line and not line.startswith("#")]
    return fields_line, names, records


def goaccess_totals(fields_line, names, records, folder):
    """GoAccess's "general" totals of `records` written back as a W3C
    file in `folder`, or None when GoAccess is not installed."""
    if not shutil.which("goaccess"):
        return None
    import json
    specs = {"date": "%d", "time": "%t", "c-ip": "%h", "cs-method": "%m", "cs-uri-stem": "%U",
             "cs-uri-query": "%q", "sc-status": "%s", "sc-bytes": "%b", "time-taken": "%L",
             "cs-version": "%H", "cs(User-Agent)": "%u", "cs(Referer)": "%R"}
    fmt = " ".join(specs.get(n, "%^") for n in names) + " "
    log = os.path.join(folder, "goaccess-input.log")
    with open(log, "w", encoding="latin-1") as f:
        f.write("\r\n".join([fields_line] + [" ".join(r[n] for n in names) + " " for r in records]) + "\r\n")
    report = os.path.join(folder, "goaccess-report.json")
    subprocess.run(["goaccess", log, "--no-global-config", f"--log-format={fmt}", "--date-format=%Y-%m-%d",
                    "--time-format=%H:%M:%S", "-o", report], check=True, capture_output=True)
    with open(report) as f:
        return json.load(f)["general"]


def tcp_states(local_port=None, remote_port=None, remote_address=None):
    """The states (hexadecimal, as /proc/net/tcp writes them: "01"
    ESTABLISHED, "06" TIME_WAIT, "08" CLOSE_WAIT, ...) of this network
    namespace's IPv4 TCP connections with that local port, that remote port
    and that remote address (dotted)."""
    states = []
    with open("/proc/net/tcp") as table:
        for line in list(table)[1:]:
            local, remote, state = line.split()[1:4]
            if local_port is not None and int(local.split(":")[1], 16) != local_port:
                continue
            if remote_port is not None and int(remote.split(":")[1], 16) != remote_port:
                continue
            if remote_address is not None and \
                    socket.inet_ntoa(struct.pack("<I", int(remote.split(":")[0], 16))) != remote_address:
                continue
            states.append(state)
    return states


def wait_for(predicate, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.1)
    return predicate()


def closed_by_peer(sock, timeout):
    """Waits up to `timeout` seconds for the peer to end the connection
    `sock` (an end or a reset): True when it did, False when it stayed."""
    sock.settimeout(timeout)
    try:
        return sock.recv(1) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def port_answers(port, host="127.0.0.1"):
    try:
        with socket.create_connection((host, port), timeout=1):
            return True
    except OSError:
        return False


# ---- bytes on the wire ----------------------------------------------------

HERE = os.path.dirname(os.path.abspath(__file__))


def start_backend(name, port=None):
    """peers/echo_backend.py on `port` (by default a free loopback port):
    (process, port)."""
    port = port or free_port()
    proc = subprocess.Popen([sys.executable, os.path.join(HERE, "peers", "echo_backend.py"), str(port), name],
                            stdout=subprocess.PIPE, text=True)
    proc.stdout.readline()  # "ready"
    return proc, port


def open_descriptors(pid):
    """How many descriptors process `pid` holds open."""
    return len(os.listdir(f"/proc/{pid}/fd"))


def limit_descriptors(pid, count):
    """Sets the soft descriptor limit of process `pid` to `count`."""
    import resource
    hard = resource.prlimit(pid, resource.RLIMIT_NOFILE)[1]
    resource.prlimit(pid, resource.RLIMIT_NOFILE, (count, hard))


def leave_free_descriptors(pid, count):
    """Sets the soft limit of process `pid` so that exactly `count`
    descriptor numbers below it are free (closed connections leave gaps
    among the numbers in use)."""
    used = {int(name) for name in os.listdir(f"/proc/{pid}/fd")}
    free = [number for number in range(len(used) + count + 1) if number not in used]
    limit_descriptors(pid, free[count])


def out_of_descriptors_on_purpose():
    """For a scenario that leaves its engines without descriptors: they run
    with UndefinedBehaviorSanitizer's vptr reports suppressed in every
    source file (out_of_descriptors.supp). Its runtime reads a vtable
    through a pipe when a type pair is new to it, so in a process with no
    descriptor left it reports a sound object as one of the wrong type (and
    halts), and cannot read the object's type name either: a suppression by
    type name would not match there. Call before any engine starts; the
    other checks stay on."""
    suppressions = os.path.join(os.path.dirname(os.path.abspath(__file__)), "out_of_descriptors.supp")
    options = os.environ.get("UBSAN_OPTIONS", "")
    os.environ["UBSAN_OPTIONS"] = f"{options}:suppressions={suppressions}" if options else f"suppressions={suppressions}"


def rss_kib(pid):
    """Resident memory of process `pid` in KiB (0 when it is gone)."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def wait_port(port, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.05)
    raise RuntimeError(f"port {port} does not listen")


def raw_exchange(port, data, timeout=10, until_close=True, source=None):
    """Sends `data` on a new connection (from the loopback address `source`
    when given) and reads until the peer closes (or the timeout): the bytes
    received and whether the peer closed."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout,
                                  source_address=(source, 0) if source else None) as s:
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


def status_line(port, data, timeout=10, source=None):
    """The status line of the answer to `data`, sent as it is on a new
    connection (from `source` when given); "" when the connection was
    refused, closed or silent."""
    try:
        out, _ = raw_exchange(port, data, timeout, until_close=False, source=source)
    except OSError:
        return ""
    return out.split(b"\r\n", 1)[0].decode("latin-1") if b"\r\n" in out else ""


def read_answer_on(sock, buffer=b""):
    """(head, body, rest of the buffer) of the next answer on `sock`, whose
    body has a Content-Length (none: empty), after the bytes already in
    `buffer`; None when the connection closed before it was whole."""
    while b"\r\n\r\n" not in buffer:
        data = sock.recv(65536)
        if not data:
            return None
        buffer += data
    head, _, buffer = buffer.partition(b"\r\n\r\n")
    found = re.search(rb"\r\ncontent-length:[ \t]*(\d+)", head, re.I)
    length = int(found.group(1)) if found else 0
    while len(buffer) < length:
        data = sock.recv(65536)
        if not data:
            return None
        buffer += data
    return head, buffer[:length], buffer[length:]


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


# ---- the administration vocabulary, as the fixture lists it --------------

VOCABULARY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common", "fixtures",
                          "admin_vocabulary.txt")
_vocabulary = None


def request_fields(word):
    """The declared request fields of `word`, in wire order, from the
    vocabulary fixture the unit tests compare with the engine's table."""
    global _vocabulary
    if _vocabulary is None:
        _vocabulary, section = {}, None
        with open(VOCABULARY, encoding="latin-1") as f:
            for line in f.read().split("\n"):
                if not line or line.startswith("#"):
                    continue
                if line.startswith("["):
                    section = line
                    continue
                if section == "[request]":
                    name, *fields = line.split()
                    _vocabulary[name] = fields
    return _vocabulary[word]


def declared(word, **values):
    """Every declared field of the request `word` in its order, empty unless
    given; a value for a field the word does not declare is a test fault."""
    fields = request_fields(word)
    unknown = set(values) - set(fields)
    if unknown:
        raise KeyError(f"{word} declares no {sorted(unknown)}")
    return [(name, values.get(name, "")) for name in fields]


# ---- loopback only -------------------------------------------------------

def isolate_network():
    """Runs the rest of the scenario in a network namespace of its own, whose
    only interface is loopback (unshare -rn), when the machine allows it. The
    engine then finds no address but 127.0.0.1, and nothing can leave the
    machine. True when isolated; False when the scenario runs as it is."""
    if os.environ.get("KY_E2E_ISOLATED") == "1":
        return True
    if shutil.which("unshare") is None or shutil.which("ip") is None:
        return False
    probe = subprocess.run(["unshare", "-rn", "ip", "link", "set", "lo", "up"], capture_output=True, timeout=10)
    if probe.returncode != 0:
        return False
    sys.stdout.flush()
    sys.stderr.flush()
    os.environ["KY_E2E_ISOLATED"] = "1"
    os.execvp("unshare", ["unshare", "-rn", "sh", "-c", 'ip link set lo up && exec "$0" "$@"',
                          sys.executable, os.path.abspath(sys.argv[0]), *sys.argv[1:]])
    return False  # not reached


def local_addresses():
    """The machine's IPv4 addresses, as `ip` lists them."""
    import re
    out = subprocess.run(["ip", "-4", "-o", "addr", "show"], capture_output=True, text=True, timeout=10).stdout
    return re.findall(r"inet (\d+\.\d+\.\d+\.\d+)/", out)


def is_external(address):
    """The engine's rule: not loopback, private, link-local or 100.64/10."""
    import ipaddress
    a = ipaddress.IPv4Address(address)
    nets = ("0.0.0.0/32", "127.0.0.0/8", "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "169.254.0.0/16",
            "100.64.0.0/10")
    return not any(a in ipaddress.IPv4Network(n) for n in nets)


# ---- the fake provider and address service -------------------------------

PEERS = os.path.join(HERE, "peers")


class FakeWebService:
    """tests/e2e/peers/fake_web_service.py on a free loopback port; use with
    `with`. Rules are (path, query-part, status, body[, hold])."""

    def __init__(self, folder, name="fake"):
        self.scenario = os.path.join(folder, name + ".rules")
        self.log = os.path.join(folder, name + ".log")
        self.proc = None
        self.port = 0
        open(self.log, "w").close()
        self.set_rules([])

    def __enter__(self):
        self.proc = subprocess.Popen([sys.executable, os.path.join(PEERS, "fake_web_service.py"),
                                      "--scenario", self.scenario, "--log", self.log],
                                     stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("PORT "):
            raise RuntimeError(f"fake web service did not start: {line!r}")
        self.port = int(line.split()[1])
        return self

    def __exit__(self, *exc):
        self.proc.kill()
        self.proc.wait()

    def set_rules(self, rules):
        with open(self.scenario, "w", encoding="latin-1") as f:
            for rule in rules:
                f.write("\t".join(str(x) for x in rule) + "\n")

    def requests(self):
        """[(method, path, raw query, Authorization)] in arrival order."""
        with open(self.log, encoding="latin-1") as f:
            return [tuple(line.split("\t")) for line in f.read().split("\n") if line]

    def wait_requests(self, count, timeout=10.0):
        wait_for(lambda: len(self.requests()) >= count, timeout)
        return self.requests()


def cpu_seconds(pid):
    """User and system time the process `pid` has used so far: what a
    bound on the engine's work measures, whatever else loads the machine."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
