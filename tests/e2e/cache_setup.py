"""The engine of the response-cache scenarios: one engine running a site
("rp") and a content proxy ("cp") in front of one origin
(peers/cache_origin.py), with the cache on, restartable on its data folder."""
import collections
import configparser
import contextlib
import http.client
import os
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import Admin, Engine, check, comma_text, free_port, prepare_folder, stop_peer, wait_port  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "peers"))
import cache_origin  # noqa: E402

LAST_MODIFIED = "Mon, 07 Dec 2026 10:00:00 GMT"
EARLIER = "Sun, 06 Dec 2026 10:00:00 GMT"
FRESH = "cc=max-age=600"


def body_of(path, n=1000):
    return cache_origin.body_of(path, n, "")


class Setup:
    def __init__(self, data, cache_settings=""):
        """`cache_settings`: Ky.ini lines of the cache ("CacheSize=0" and
        the like, one a line) in place of the defaults."""
        self.data = data
        self.origin_port, self.site_port, self.cp_port = free_port(), free_port(), free_port()
        listeners = b"[Web Listeners]\r\nCount=1\r\n0=rp\r\n[Content Web Listeners]\r\nCount=1\r\n0=cp\r\n"
        # The lines go on at the end of the [ServerData] section that
        # prepare_folder writes last.
        settings = "".join(line + "\r\n" for line in cache_settings.splitlines()).encode()
        self.admin = Admin(prepare_folder(data, extra=settings + listeners, cache=True)[0])
        site = f"""[ServerData]
UserSetHTTPServerIP=127.0.0.1
WebServerPort={self.site_port}
RunWebServerNextTime=1
RunSecureWebServerNextTime=0
Servers=127.0.0.1:{self.origin_port}/*50*4097*128*0*0
[HTTPServerData-rp]
Domain Count=1
Domain0=*://Default
Keep-Alive Enabled=1
Keep-Alive Timeout=30
Request Timeout=5
[HTTPServerData]
TargetServers=http://127.0.0.1:{self.origin_port}/
"""
        proxy = f"""[CProxyServerData]
UserSetHTTPServerIP=127.0.0.1
WebServerPort={self.cp_port}
RunWebServerNextTime=1
Keep-Alive Enabled=1
Keep-Alive Timeout=30
Request Timeout=5
"""
        for name, text in (("rp", site), ("cp", proxy)):
            with open(os.path.join(data, f"Ky - {name} - 1.ini"), "wb") as f:
                f.write(text.replace("\n", "\r\n").encode())

    def start(self, prefix=()):
        engine = Engine("--data-dir", self.data, prefix=prefix)
        engine.__enter__()
        if not engine.wait_running():
            raise RuntimeError("engine did not start: " + engine.stderr())
        wait_port(self.site_port)
        wait_port(self.cp_port)
        return engine

    def fetch(self, kind, path, *args):
        """(exit code, status, head, body) of a GET (or what `args` ask)
        through the site or the content proxy."""
        if kind == "rp":
            command = ["curl", "-s", "-i", "--max-time", "20", f"http://127.0.0.1:{self.site_port}{path}", *args]
        else:
            command = ["curl", "-s", "-i", "--max-time", "20", "-x", f"http://127.0.0.1:{self.cp_port}",
                       f"http://127.0.0.1:{self.origin_port}{path}", *args]
        done = subprocess.run(command, capture_output=True)
        head, _, body = done.stdout.partition(b"\r\n\r\n")
        head = head.decode("latin-1")
        status = int(head.split(" ")[1]) if head.startswith("HTTP/") else 0
        return done.returncode, status, head, body

    def hits(self, path):
        """The origin's requests for `path` (its target with the query)."""
        done = subprocess.run(["curl", "-s", f"http://127.0.0.1:{self.origin_port}/__hits"], capture_output=True)
        return [line for line in done.stdout.decode().splitlines() if line.split(" ")[1] == path]

    def hit_counts(self):
        """How often the origin was asked for each target."""
        connection = http.client.HTTPConnection("127.0.0.1", self.origin_port, timeout=20)
        connection.request("GET", "/__hits")
        lines = connection.getresponse().read().decode().splitlines()
        connection.close()
        return collections.Counter(line.split(" ")[1] for line in lines)

    def fetch_many(self, paths, clients):
        """Each path once through the site, `clients` keep-alive connections
        at a time: (path, status, length) of each not answered 200 with its
        page (body_of the path)."""
        wrong = []

        def client(share):
            connection = http.client.HTTPConnection("127.0.0.1", self.site_port, timeout=20)
            for path in share:
                try:
                    connection.request("GET", path)
                    answer = connection.getresponse()
                    body, status = answer.read(), answer.status
                except (OSError, http.client.HTTPException) as error:
                    connection.close()
                    body, status = b"", str(error)
                if status != 200 or body != body_of(path.split("?")[0]):
                    wrong.append((path, status, len(body)))
            connection.close()

        threads = [threading.Thread(target=client, args=(paths[i::clients],)) for i in range(clients)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        return wrong

    def disk_keys(self):
        """The keys of the disk tier's rows in GET_CACHE_DATA, sorted."""
        _, answer = self.admin.ask("GET_CACHE_DATA")
        rows = [comma_text(row) for row in comma_text(answer.get("cacheData", ""))]
        return sorted(row[0] for row in rows if row[3] == "DISK")


@contextlib.contextmanager
def running(data):
    """The Setup of `data` with its origin (setup.origin) and engine
    (setup.engine) running; whichever of them runs at the end is stopped."""
    setup = Setup(data)
    setup.origin = cache_origin.start(setup.origin_port)
    setup.engine = setup.start()
    try:
        yield setup
    finally:
        setup.engine.__exit__(None, None, None)
        stop_peer(setup.origin)


def header(head, name):
    for line in head.split("\r\n")[1:]:
        key, _, value = line.partition(":")
        if key.strip().lower() == name.lower():
            return value.strip()
    return None


def target_of(key):
    """The request target of a cache key ("<RProxy:rp>host:port/a?b" -> "/a?b")."""
    return key[key.index("/", key.index(">")):]


def cache_files(folder):
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def listed_keys(folder):
    """The keys index.ini lists; a file that does not parse fails the check."""
    path = os.path.join(folder, "index.ini")
    if not os.path.exists(path):
        return []
    parser = configparser.ConfigParser(interpolation=None, strict=False)
    parser.optionxform = str
    try:
        parser.read(path, encoding="latin-1")
    except configparser.Error as error:
        check(False, f"index.ini does not parse: {error}")
        return []
    section = parser["DiskCacheObjects"] if parser.has_section("DiskCacheObjects") else {}
    count = int(section.get("ObjectsCount", "0"))
    return [section[f"ObjectURI-{i}"] for i in range(count) if f"ObjectURI-{i}" in section]
