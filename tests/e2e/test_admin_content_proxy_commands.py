"""The content-proxy commands over the administration protocol, one row a
command: the fields sent, the answer, what the next request through the
proxy (curl -x) sees, the keys the instance's settings file holds; after
each row that changed something the engine is killed (SIGKILL) and started
again, and a read of the same settings answers as before. The whole table
runs over HTTP and again, on a fresh instance, over HTTPS.

A second table sends values that cannot be applied or stored, field by
field: each is answered "false" (or the failure answer), and every
settings file stays byte for byte as it was."""
import os
import http.client
import signal
import stat
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
from admin_table import admin_ports, all_of, run_rows, settings_files, stats_only_new  # noqa: E402
from kyharness import (Admin, Engine, answer_fields, check, cpu_seconds, declared, finish,  # noqa: E402
                       free_port, port_answers, read_ini, request_xml, wait_for, wait_port)
from cp_setup import content_proxy, curl  # noqa: E402

NAME = "cp"
# The administration server's body limit, and what a request needs besides
# its list.
BODY_LIMIT = 4194304
ENVELOPE = 4096
SECOND = "cp2"


def file_of(name):
    return f"Ky - {name} - 1.ini"


class Bench:
    """One instance under a restartable engine; `admin` talks to it over the
    scheme of the pass."""

    def __init__(self, site, scheme):
        self.site = site
        self.data = site["data"]
        self.engine = site["engine"]
        self.scheme = scheme
        http, https = admin_ports(self.data)
        self.admin = Admin(http if scheme == "http" else https, scheme=scheme)
        self.port = site["proxy"]
        self.origin = f"http://127.0.0.1:{site['echo']}"
        self.extra_engines = []

    def ask(self, word, fields=(), name=NAME):
        """Every declared field is sent, empty unless given."""
        return self.admin.ask(word, declared(word, **{"serverName": name, **dict(fields)}))

    def ini(self, name=NAME):
        return read_ini(os.path.join(self.data, file_of(name)))

    def restart(self):
        """SIGKILL, then a new engine on the same folder, waited for."""
        self.engine.proc.send_signal(signal.SIGKILL)
        self.engine.proc.wait()
        engine = Engine("--data-dir", self.data).__enter__()
        self.extra_engines.append(engine)
        self.engine = engine
        check(engine.wait_running(), f"engine did not start again: {engine.stderr()[-2000:]}")
        self.port = int(self.ini()["CProxyServerData"]["WebServerPort"])
        kind, fields = self.ask("CPROXY_SERVER_ACTIVE")
        if fields.get("serverRunning") == "true":
            wait_port(self.port)

    def close(self):
        for engine in self.extra_engines:
            engine.__exit__(None, None, None)

    def get(self, path, extra=()):
        """(status, head text, body) of a request through the proxy."""
        code, out = curl(self.port, *extra, f"{self.origin}{path}", timeout=30)
        head, _, body = out.partition(b"\r\n\r\n")
        head = head.decode("latin-1")
        status = int(head.split(" ")[1]) if head.startswith("HTTP/") else 0
        return status, head, body


# ---- effects: each gets the bench and answers (held, message) ----

def status_is(path, wanted, extra=()):
    def effect(b):
        status, head, _ = b.get(path, extra)
        return status in wanted, f"{path} {extra}: {status} {head[:300]!r}"
    return effect


def user(name, password):
    return ["--proxy-user", f"{name}:{password}"]


def second_listens(b):
    return wait_for(lambda: port_answers(b.second_port), 10), f"{SECOND} does not listen on {b.second_port}"


def second_closed(b):
    return not port_answers(b.second_port), f"{SECOND} still answers on {b.second_port}"


def moved_listener(b):
    old, b.port = b.port, b.new_port
    ok = wait_for(lambda: port_answers(b.new_port), 10) and not port_answers(old)
    status, _, _ = b.get("/echo")
    return ok and status == 200, f"listener not moved to {b.new_port} (old {old}): {status}"


def files_private(b):
    mode = stat.S_IMODE(os.stat(os.path.join(b.data, file_of(NAME))).st_mode)
    return mode == 0o600, f"instance file mode {oct(mode)}"


def refuses_second_address(b):
    done = curl(b.port, "--interface", "127.0.0.2", "-o", "/dev/null", "-w", "%{http_code}",
                f"{b.origin}/echo", timeout=10)
    status, _, _ = b.get("/echo")
    return done[1].endswith((b"000", b"403")) and status == 200, f"127.0.0.2 got {done[1][-40:]!r}, 127.0.0.1 {status}"


def no_stats_when_stopped(b):
    kind, answer = b.ask("GET_CPROXY_STATS", [("lastReadTime", "0")], name=SECOND)
    return kind == "GET_CPROXY_STATS" and answer.get("httpStats") == "", f"stopped instance's stats: {answer}"


def rows(b):
    """The table: (word, fields, answer wanted, effect, read back, ini test);
    a row's fields may name another instance by serverName."""
    b.new_port, b.second_port = free_port(), free_port()
    with open(os.path.join(b.data, file_of(SECOND)), "wb") as f:
        f.write(f"[CProxyServerData]\r\nUserSetHTTPServerIP=127.0.0.1\r\nWebServerPort={b.second_port}\r\n"
                "RunWebServerNextTime=1\r\n".encode())
    options = [("ip", "127.0.0.1"), ("listeningPort", str(b.new_port)), ("connectionLimit", "900"),
               ("cacheExceptionsExtensions", "php ASP"), ("keepAliveEnabled", "true"), ("keepAliveTimeout", "20"),
               ("clientsPerThread", "16"), ("maxThreadsPooled", "8"), ("requestTimeout", "9"),
               ("bandwidthLimit", "0"), ("ulbwLimit", "0"), ("dlbwLimit", "0"), ("connectionsPerIP", "0")]
    data = lambda: b.ini().get("CProxyServerData", {})  # noqa: E731

    def instances():
        listed = read_ini(os.path.join(b.data, "Ky.ini")).get("Content Web Listeners", {})
        return [listed.get(str(i)) for i in range(int(listed.get("Count", "0")))]

    return [
        # Instances and their options.
        ("GET_CPROXY_STATUS", [], {"serverRunning": "true", "clientCount": "0"}, None, None, None),
        ("GET_CPROXY_USER_COUNT", [], None, None, None, None),
        ("ADD_NEW_CPROXY_SERVER", [("serverName", SECOND)], {"result": "true"}, second_listens, None,
         lambda: SECOND in instances()),
        ("ADD_NEW_CPROXY_SERVER", [("serverName", SECOND.upper())], {"result": "false"}, None, None,
         lambda: SECOND.upper() not in instances()),
        ("CPROXY_SERVER_ACTIVE", [("serverName", SECOND)], {"serverRunning": "true"}, None, None, None),
        ("STOP_CPROXY_SERVER", [("serverName", SECOND)], {"result": "true"}, all_of(second_closed,
                                                                                     no_stats_when_stopped),
         None, None),
        ("GET_CPROXY_STATUS", [("serverName", SECOND)], {"serverRunning": "false", "serverStartTime": "-"}, None,
         None, None),
        ("DELETE_CPROXY_SERVER", [("serverName", SECOND)], {"result": "true"}, second_closed, None,
         lambda: SECOND not in instances()),
        ("DELETE_CPROXY_SERVER", [("serverName", "no such instance")], {"result": "true"}, None, None, None),
        # Options are read back after the restart that moves the listener.
        ("SET_CPROXY_SERVER_OPTIONS", options, {"result": "true"}, status_is("/echo", (200,)), None,
         lambda: data().get("WebServerPort") == str(b.new_port) and data().get("Keep-Alive Timeout") == "20"),
        ("RESTART_CPROXY_SERVER", [], {"result": "true"}, moved_listener, ("GET_CPROXY_OPTIONS", []), None),
        # Users and the authentication type.
        ("ADD_CPROXY_AUTH_USER", [("authUsername", "ann"), ("authUserPassword", "pw one")], {"result": "true"},
         None, ("GET_CPROXY_AUTH_USER_LIST", []), lambda: data().get("AuthUserData", "").startswith("ann*")),
        ("SET_CPROXY_AUTH_DATA", [("authMode", "1")], {"result": "true"},
         all_of(status_is("/echo", (407,)), status_is("/echo", (200,), user("ann", "pw one")),
                status_is("/echo", (407,), user("ann", "wrong"))),
         ("GET_CPROXY_AUTH_DATA", []), lambda: data().get("AuthType") == "1"),
        ("ADD_CPROXY_AUTH_USER", [("authUsername", "ANN"), ("authUserPassword", "x")], {"result": "false"},
         status_is("/echo", (200,), user("ann", "pw one")), None, None),
        ("SET_CPROXY_AUTH_USER_PASSWORD", [("authUsername", "ann"), ("authUserPassword", "pw two")],
         {"result": "true"},
         all_of(status_is("/echo", (407,), user("ann", "pw one")), status_is("/echo", (200,), user("ann", "pw two"))),
         ("EXPORT_CPROXY_USER_DATA", []), lambda: files_private(b)[0]),
        ("IMPORT_CPROXY_USER_DATA", [("userDataList", "bob b1\r\n\r\ncid c2 with blanks\n")], {"result": "true"},
         all_of(status_is("/echo", (407,), user("ann", "pw two")), status_is("/echo", (200,), user("bob", "b1")),
                status_is("/echo", (200,), user("cid", "c2 with blanks"))),
         ("EXPORT_CPROXY_USER_DATA", []), lambda: data().get("AuthUserData", "").startswith("bob*")),
        ("REMOVE_CPROXY_AUTH_USER", [("authUsername", "BOB")], {"result": "true"},
         status_is("/echo", (407,), user("bob", "b1")), ("GET_CPROXY_AUTH_USER_LIST", []), None),
        ("REMOVE_CPROXY_AUTH_USER", [("authUsername", "bob")], {"result": "false"}, None, None, None),
        ("SET_CPROXY_AUTH_DATA", [("authMode", "0")], {"result": "true"}, status_is("/echo", (200,)),
         ("GET_CPROXY_AUTH_DATA", []), lambda: data().get("AuthType") == "0"),
        # Client and target lists, keyword filters.
        ("SET_CPROXY_IP_FIREWALL_MODE_DATA", [("filterMode", "1"), ("filterData", "127.0.0.2,172.016-031.xxx.xxx")],
         {"result": "true"}, refuses_second_address, ("GET_CPROXY_IP_FIREWALL_MODE_DATA", []),
         lambda: data().get("IPListMode") == "1"),
        ("SET_CPROXY_DOMAIN_FILTER_MODE_DATA", [("filterMode", "1"), ("filterData", "localhost")],
         {"result": "true"}, None, ("GET_CPROXY_DOMAIN_FILTER_MODE_DATA", []), None),
        ("SET_CPROXY_CONTENT_FILTER_SETTINGS", [("urlFilterEnabled", "True"), ("contentFilterEnabled", "false"),
                                                ("urlFilterData", "ForbiddenWord;other"),
                                                ("contentFilterData", "")],
         {"result": "true"}, all_of(status_is("/forbiddenword/echo", (403,)), status_is("/echo", (200,))),
         ("GET_CPROXY_CONTENT_FILTER_SETTINGS", []), None),
        # Logs, statistics, compression, error answers, limits.
        ("SET_CPROXY_LOG_SETTINGS", [("fileLogsEnabled", "false"), ("screenLogsEnabled", "true"),
                                     ("logFormat", "1"), ("logRotationDay", "0"), ("logRotationHour", "0"),
                                     ("logFile", os.path.join(b.data, "cp.log"))],
         {"result": "true"}, None, ("GET_CPROXY_LOG_SETTINGS", []), lambda: data().get("HTTPLogMode") == "1"),
        ("GET_CPROXY_STATS", [("lastReadTime", "0")], {}, stats_only_new("GET_CPROXY_STATS"), None, None),
        ("SET_CPROXY_LOG_FIELDS", [("logFieldsString", ",".join(["true"] * 10 + ["false"] * 12))],
         {"result": "true"}, None, ("GET_CPROXY_LOG_FIELDS", []), None),
        ("SET_CPROXY_COMPRESSION_TYPES", [("compressionExtensions", "text/html"), ("compressionLevels", "6"),
                                          ("compressionMaxSize", "200"), ("compressionMinSize", "abc")],
         {"result": "true"}, None, ("GET_CPROXY_COMPRESSION_TYPES", []), None),
        ("SET_CPROXY_ERROR_PAGES", [("Error403Page", ""), ("Error404Page", ""), ("Error407Page", ""),
                                    ("adminEmail", "web@proxy.test")], {"result": "true"}, None,
         ("GET_CPROXY_ERROR_PAGES", []), lambda: data().get("AdminEmailAddress") == "web@proxy.test"),
        ("SET_CPROXY_SERVER_OPTIONS", [*options[:9], ("bandwidthLimit", "2000"), ("ulbwLimit", "0"),
                                       ("dlbwLimit", "0"), ("connectionsPerIP", "0")],
         {"result": "true"}, None, ("GET_CPROXY_OPTIONS", []), lambda: data().get("Bandwidth") == "2000"),
    ]


def run_table(b):
    def ask(b, word, fields):
        name = dict(fields).get("serverName", NAME)
        return b.ask(word, [f for f in fields if f[0] != "serverName"], name=name)
    run_rows(b, rows(b), ask)


def near_limit(item, separator, last):
    """Items item(0), item(1), ... joined by `separator`, then `last`: the
    longest such text that fits a request below the body limit. Answers
    (text, number of items)."""
    items, size = [], len(last)
    while True:
        one = item(len(items)) + separator
        if size + len(one) > BODY_LIMIT - ENVELOPE:
            return "".join(items) + last, len(items)
        items.append(one)
        size += len(one)


def address(i):
    return f"10.{i // 65536 % 256}.{i // 256 % 256}.{i % 256}"


def timed_ask(admin, word, fields, pid):
    """(kind, answer, seconds, engine seconds): the time of the exchange
    alone, the request document made before, and the CPU time the engine
    (process `pid`) spent meanwhile."""
    body = request_xml(word, fields, admin.password).encode()
    host, port = admin.url[len("http://"):-1].rsplit(":", 1)
    connection = http.client.HTTPConnection(host, int(port), timeout=60)
    try:
        started, cpu = time.monotonic(), cpu_seconds(pid)
        connection.request("POST", "/", body, {"Content-Type": "application/xml"})
        reply = connection.getresponse()
        answer = reply.read()
        took, spent = time.monotonic() - started, cpu_seconds(pid) - cpu
    finally:
        connection.close()
    if reply.status != 200:
        return "", {"status": str(reply.status)}, took, spent
    return (*answer_fields(answer), took, spent)


class Traffic:
    """Requests through the proxy, one after another, while a with block
    runs: each one's status and seconds."""

    def __init__(self, b):
        self.b = b
        self.done = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        while not self.stop.is_set():
            started = time.monotonic()
            status, _, _ = self.b.get("/echo")
            self.done.append((status, time.monotonic() - started))

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()


def run_bad_inputs(b):
    """Values that cannot be applied or stored: nothing changes, nothing is
    written. Lists of nearly 4 MiB (a bad entry last) are answered within
    5 s of the engine's time while the proxy serves."""
    good = dict(ip="127.0.0.1", listeningPort=str(b.port), connectionLimit="900", keepAliveTimeout="20")
    big_users, big_user_count = near_limit(lambda i: f"user{i} password{i}", "\r\n", "bad/name x\r\n")
    # Address lists keep their valid items: a refused one holds none.
    big_list, _ = near_limit(lambda i: address(i) + ".0", ",", "host")
    big_masks, _ = near_limit(lambda i: f"host{i}.example", ",", "a\rb")
    cases = [
        ("SET_CPROXY_SERVER_OPTIONS", {**good, "listeningPort": "0"}, "false"),
        ("SET_CPROXY_SERVER_OPTIONS", {**good, "listeningPort": "65536"}, "false"),
        ("SET_CPROXY_SERVER_OPTIONS", {**good, "listeningPort": "70000"}, "false"),
        ("SET_CPROXY_SERVER_OPTIONS", {**good, "ip": "192.168.0.x"}, "false"),
        ("SET_CPROXY_SERVER_OPTIONS", {**good, "ip": "localhost"}, "false"),
        ("SET_CPROXY_SERVER_OPTIONS", {**good, "connectionLimit": "20001"}, "false"),
        ("SET_CPROXY_SERVER_OPTIONS", {**good, "connectionLimit": "-5"}, "false"),
        ("SET_CPROXY_SERVER_OPTIONS", {**good, "keepAliveTimeout": "-9999"}, "false"),
        ("SET_CPROXY_SERVER_OPTIONS", {**good, "requestTimeout": "-45"}, "false"),
        ("SET_CPROXY_SERVER_OPTIONS", {**good, "bandwidthLimit": "4294967296"}, "false"),
        ("SET_CPROXY_SERVER_OPTIONS", {**good, "cacheExceptionsExtensions": "php\rasp"}, "false"),
        ("SET_CPROXY_SERVER_OPTIONS", {**good, "serverName": "no such instance"}, "WARNING"),
        ("RESTART_CPROXY_SERVER", {"serverName": "no such instance"}, "WARNING"),
        ("STOP_CPROXY_SERVER", {"serverName": "no such instance"}, "WARNING"),
        ("ADD_NEW_CPROXY_SERVER", {"serverName": "n" * 250}, "false"),
        ("ADD_NEW_CPROXY_SERVER", {"serverName": "a/b"}, "false"),
        ("SET_CPROXY_AUTH_DATA", {"authMode": "7"}, "false"),
        ("ADD_CPROXY_AUTH_USER", {"authUsername": "eve", "authUserPassword": "a\nb"}, "false"),
        ("ADD_CPROXY_AUTH_USER", {"authUsername": "", "authUserPassword": "x"}, "false"),
        ("ADD_CPROXY_AUTH_USER", {"authUsername": "e*ve", "authUserPassword": "x"}, "false"),
        ("ADD_CPROXY_AUTH_USER", {"serverName": "no such instance", "authUsername": "eve"}, "WARNING"),
        ("SET_CPROXY_AUTH_USER_PASSWORD", {"authUsername": "nobody", "authUserPassword": "x"}, "false"),
        ("IMPORT_CPROXY_USER_DATA", {"userDataList": "a 1\r\nb.c 2\r\nd 3"}, "false"),
        ("IMPORT_CPROXY_USER_DATA", {"userDataList": big_users}, "false"),
        ("SET_CPROXY_IP_FIREWALL_MODE_DATA", {"filterMode": "1", "filterData": "10.0.0.300"}, "false"),
        ("SET_CPROXY_IP_FIREWALL_MODE_DATA", {"filterMode": "1", "filterData": big_list}, "false"),
        ("SET_CPROXY_DOMAIN_FILTER_MODE_DATA", {"filterMode": "1", "filterData": "a\rb"}, "false"),
        ("SET_CPROXY_DOMAIN_FILTER_MODE_DATA", {"filterMode": "1", "filterData": big_masks}, "false"),
        ("SET_CPROXY_CONTENT_FILTER_SETTINGS", {"urlFilterData": "a\nb"}, "false"),
        ("SET_CPROXY_LOG_SETTINGS", {"logFormat": "7"}, "false"),
        ("SET_CPROXY_COMPRESSION_TYPES", {"compressionMaxSize": "3000000"}, "false"),
        ("SET_CPROXY_ERROR_PAGES", {"Error407Page": "a\nb"}, "false"),
        ("GET_CPROXY_STATS", {"lastReadTime": "abc"}, "WARNING"),
        ("GET_CPROXY_LOG_TEXT", {"lastReadTime": ""}, "WARNING"),
        ("GET_CPROXY_OPTIONS", {"serverName": "no such instance"}, "WARNING"),
    ]
    with Traffic(b) as traffic:
        for word, fields, wanted in cases:
            before = settings_files(b.data)
            fields = {"serverName": NAME, **fields}
            kind, answer, took, spent = timed_ask(b.admin, word, declared(word, **fields), b.engine.proc.pid)
            got = "WARNING" if kind == "WARNING_TYPE" else answer.get("result")
            shown = {k: v[:60] for k, v in fields.items()}
            check(got == wanted, f"bad input {word} {shown}: {kind} {answer}")
            check(settings_files(b.data) == before, f"bad input {word} {shown} changed a settings file")
            # 5 s of the engine's own time; the wall clock of a loaded test
            # machine only bounds a hang.
            check(spent < 5 and took < 30, f"bad input {word} {shown} took {took:.1f} s, {spent:.1f} s of the engine's")
            if word == "IMPORT_CPROXY_USER_DATA":
                line = big_user_count + 1 if len(fields["userDataList"]) > 1000 else 2
                check(answer.get("errorMessage") == f'Username cannot include "-*/. (space)". Error in line: {line}',
                      f"import error text: {answer}")
    failed = [(status, f"{seconds:.1f} s") for status, seconds in traffic.done if status != 200 or seconds > 15]
    check(traffic.done and not failed, f"requests through the proxy meanwhile: {len(traffic.done)}, failed {failed}")
    # A list past 4 MiB cannot come in: the administration server refuses
    # the body (413) before any field is read.
    before = settings_files(b.data)
    huge = ",".join(address(i) for i in range(400000))
    kind, answer = b.ask("SET_CPROXY_IP_FIREWALL_MODE_DATA", [("filterMode", "1"), ("filterData", huge)])
    check(len(huge) > 4194304 and answer == {"status": "413"}, f"{len(huge)} bytes of list: {kind} {answer}")
    check(settings_files(b.data) == before, "a list past 4 MiB changed a settings file")
    status, _, _ = b.get("/echo")
    check(status == 200, f"the proxy serves after the bad inputs: {status}")

    # Numbers that are no numbers take the defaults; an empty ip is every address.
    kind, answer = b.ask("SET_CPROXY_SERVER_OPTIONS", list({**good, "keepAliveTimeout": "abc", "ip": "",
                                                             "requestTimeout": "x"}.items()))
    _, options = b.ask("GET_CPROXY_OPTIONS")
    check(answer.get("result") == "true" and options.get("keepAliveTimeout") == "300"
          and options.get("requestTimeout") == "180" and options.get("ip") == "0.0.0.0", f"defaults: {answer} {options}")
    kind, status = b.ask("GET_CPROXY_STATUS", name="no such instance")
    check(kind == "GET_CPROXY_STATUS" and all(v == "" for v in status.values()), f"status of none: {status}")


for scheme in ("http", "https"):
    with content_proxy() as site:
        bench = Bench(site, scheme)
        try:
            run_table(bench)
            if scheme == "http":
                run_bad_inputs(bench)
        finally:
            bench.close()

finish()
