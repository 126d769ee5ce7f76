"""The site commands over the administration protocol, one row a command:
the fields sent, the answer, what the next request sees, the keys the
site's settings file holds; after each row that changed something the
engine is killed (SIGKILL) and started again, and a read of the same
settings answers as before. The whole table runs over HTTP and again, on a
fresh site, over HTTPS.

A second table sends values that cannot be applied or stored, field by
field: each is answered "false" (or the failure answer), and every
settings file stays byte for byte as it was."""
import os
import signal
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from admin_table import admin_ports, all_of, run_rows, settings_files, stats_only_new  # noqa: E402
from kyharness import (Admin, Engine, check, comma_text, declared, finish, free_port,  # noqa: E402
                       need_tools, port_answers, read_ini, wait_for, wait_port)
from rp_setup import curl, reverse_proxy_site  # noqa: E402

need_tools("curl", "xmllint", "openssl")

SITE = "rp"
SITE_FILE = f"Ky - {SITE} - 1.ini"


class Bench:
    """One site under a restartable engine; `admin` talks to it over the
    scheme of the pass."""

    def __init__(self, site, scheme):
        self.site = site
        self.data = site["data"]
        self.engine = site["engine"]
        self.scheme = scheme
        http, https = admin_ports(self.data)
        self.admin = Admin(http if scheme == "http" else https, scheme=scheme)
        self.ports = {"http": site["http"], "https": site["https"]}
        self.extra_engines = []

    def ask(self, word, fields=()):
        """Every declared field is sent, empty unless given."""
        return self.admin.ask(word, declared(word, **{"serverName": SITE, **dict(fields)}))

    def ini(self):
        return read_ini(os.path.join(self.data, SITE_FILE))

    def restart(self):
        """SIGKILL, then a new engine on the same folder, waited for."""
        self.engine.proc.send_signal(signal.SIGKILL)
        self.engine.proc.wait()
        engine = Engine("--data-dir", self.data).__enter__()
        self.extra_engines.append(engine)
        self.engine = engine
        check(engine.wait_running(), f"engine did not start again: {engine.stderr()[-2000:]}")
        listener = self.ini()["ServerData"]
        self.ports = {"http": int(listener["WebServerPort"]), "https": int(listener["SecureWebServerPort"])}
        kind, fields = self.ask("RPROXY_SERVER_ACTIVE")
        if fields.get("serverRunning") == "true":
            wait_port(self.ports["http"])
        if fields.get("secureServerRunning") == "true":
            wait_port(self.ports["https"])

    def close(self):
        for engine in self.extra_engines:
            engine.__exit__(None, None, None)

    def get(self, path, extra=(), secure=False):
        """(status, head text, body) of a request to the site."""
        scheme, port = ("https", self.ports["https"]) if secure else ("http", self.ports["http"])
        code, out = curl("-D", "-", *extra, f"{scheme}://127.0.0.1:{port}{path}", timeout=20)
        head, _, body = out.partition(b"\r\n\r\n")
        head = head.decode("latin-1")
        status = int(head.split(" ")[1]) if head.startswith("HTTP/") else 0
        return status, head, body


def subject(port):
    shown = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{port}"], input=b"",
                           capture_output=True, timeout=20).stdout
    return subprocess.run(["openssl", "x509", "-noout", "-subject"], input=shown, capture_output=True,
                          timeout=20).stdout.decode()


# ---- effects: each gets the bench and answers (held, message) ----

def moved_listener(b):
    old = b.ports["http"]
    b.ports["http"] = b.new_http
    ok = wait_for(lambda: port_answers(b.new_http), 10) and not port_answers(old)
    status, head, _ = b.get("/echo")
    return ok and status == 200, f"listener not moved to {b.new_http} (old {old}): {status}"


def moved_secure_listener(b):
    old = b.ports["https"]
    b.ports["https"] = b.new_https
    ok = wait_for(lambda: port_answers(b.new_https), 10) and not port_answers(old)
    status, _, _ = b.get("/echo", secure=True)
    return ok and status == 200, f"HTTPS listener not moved: {status}"


def secure_stopped(b):
    return not port_answers(b.ports["https"]), "HTTPS listener still answers after the stop"


def secure_started(b):
    return wait_for(lambda: port_answers(b.ports["https"])), "HTTPS listener did not start again"


def serves_subject(name):
    def effect(b):
        shown = subject(b.ports["https"])
        return name in shown, f"certificate served: {shown!r}"
    return effect


def key_is_private(b):
    mode = stat.S_IMODE(os.stat(os.path.join(b.data, "made.key")).st_mode)
    bits = subprocess.run(["openssl", "x509", "-in", os.path.join(b.data, "made.crt"), "-noout", "-text"],
                          capture_output=True, timeout=20).stdout.decode()
    return mode == 0o600 and "2048 bit" in bits and "sha256" in bits, f"key mode {oct(mode)}, {bits[:200]!r}"


def csr_verifies(b):
    done = subprocess.run(["openssl", "req", "-in", os.path.join(b.data, "site.csr"), "-verify", "-noout", "-text"],
                          capture_output=True, timeout=20)
    text = done.stdout.decode() + done.stderr.decode()
    mode = stat.S_IMODE(os.stat(os.path.join(b.data, "csr.key")).st_mode)
    ok = done.returncode == 0 and "verify OK" in text and "2048 bit" in text and "sha256" in text
    return ok and mode == 0o600 and "CN = csr.test" in text, f"CSR: {text[:400]!r} key mode {oct(mode)}"


def backend_of(path, name, extra=()):
    def effect(b):
        status, head, _ = b.get(path, extra)
        return f"X-Backend: {name}" in head, f"{path} went to {head!r}"
    return effect


def status_is(path, wanted, extra=(), secure=False):
    def effect(b):
        status, head, _ = b.get(path, extra, secure)
        return status in wanted, f"{path}: {status} {head[:300]!r}"
    return effect


def default_rule_last(b):
    _, answer = b.ask("GET_URL_LIST")
    rules = comma_text(answer.get("URLList", ""))
    return rules[-1:] == ["*://Default"], f"rule list {rules}"


def throttled(b):
    # 8 s at the limit; a second's budget may be overrun by what one write
    # carries, so only well below the limit's pace counts as slowed.
    start = time.monotonic()
    status, _, body = b.get("/big?n=5000000")
    took = time.monotonic() - start
    return status == 200 and len(body) == 5000000 and took >= 3.0, f"5 MB at 625 kB/s took {took:.2f} s"


def refuses_second_address(b):
    code, out = curl("--interface", "127.0.0.2", "-o", "/dev/null", "-w", "%{http_code}",
                     f"http://127.0.0.1:{b.ports['http']}/echo", timeout=10)
    status, _, _ = b.get("/echo")
    return out in (b"000", b"403") and status == 200, f"127.0.0.2 got {out!r}, 127.0.0.1 got {status}"


def w3c_lines(b):
    # Lines reach the file within about a second.
    curl(*[f"http://127.0.0.1:{b.ports['http']}/echo?logged" for _ in range(70)], timeout=60)
    path = os.path.join(b.data, "w3c.log")

    def logged():
        try:
            with open(path, "rb") as f:
                text = f.read()
        except FileNotFoundError:
            return False
        return b"#Fields:" in text and b"/echo" in text
    kind, first = b.ask("GET_RPROXY_LOG_TEXT", [("domainName", "*://Default"), ("lastReadTime", "0")])
    kind, again = b.ask("GET_RPROXY_LOG_TEXT", [("domainName", "*://Default"),
                                                ("lastReadTime", first.get("lastReadTime", ""))])
    return (wait_for(logged) and "/echo" in first.get("logLines", "") and again.get("logLines") == "",
            f"W3C log: {first} then {again}")


def gzip_answer(b):
    def compressed():
        status, head, _ = b.get("/html?n=20000", ["-H", "Accept-Encoding: gzip"])
        return "content-encoding: gzip" in head.lower()
    return wait_for(compressed, 5), "text/html not compressed"


def rows(b):
    """The table: (word, fields, answer wanted, effect, read back, ini test)."""
    one, two = b.site["one"], b.site["two"]
    b.new_http, b.new_https = free_port(), free_port()
    new_cert = (os.path.join(b.data, "second.crt"), os.path.join(b.data, "second.key"))
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", new_cert[1], "-out",
                    new_cert[0], "-days", "2", "-subj", "/CN=second.test"], check=True, capture_output=True)
    page = os.path.join(b.data, "404.html")
    with open(page, "w") as f:
        f.write("<p>our own 404</p>")
    cert_fields = [("commonName", "made.test"), ("countryCode", "DE"), ("state", "Berlin"), ("city", "Berlin"),
                   ("contactEmail", "a@made.test"), ("keySize", "1024"), ("organization", "Ky"),
                   ("organizationUnit", "E2E")]
    options = [("ip", "127.0.0.1"), ("listeningPort", str(b.new_http)), ("connectionLimit", "900"),
               ("maxPreferredPingLimit", "20"), ("maxFailTimes", "4"), ("failureResetPeriod", "300"),
               ("URLTranslate", "false"), ("translateContent", "true"), ("persistentCookie", "false"),
               ("secureServerPort", str(b.new_https)), ("cacheExceptionsExtensions", "php ASP"),
               ("keepAliveEnabled", "true"), ("keepAliveTimeout", "20"), ("clientsPerThread", "16"),
               ("maxThreadsPooled", "8"), ("requestTimeout", "9")]
    two_rule, also_rule = "*://127.0.0.1/two", "*://127.0.0.1/also"
    data = lambda section: b.ini().get(section, {})  # noqa: E731
    return [
        ("GET_RPROXY_STATUS", [], {"serverRunning": "true", "secureServerRunning": "true"}, None, None, None),
        # 8.110: options, then the restarts that move the listeners.
        # (Read back after the restarts below: a restart now would move the
        # listeners already.)
        ("SET_RPROXY_SERVER_OPTIONS", options, {"result": "true"}, None, None,
         lambda: data("ServerData").get("WebServerPort") == str(b.new_http)
         and data("ServerData").get("SecureWebServerPort") == str(b.new_https)),
        ("RESTART_RPROXY_SERVER", [("serverType", "")], {"result": "true"}, moved_listener, None, None),
        ("RESTART_RPROXY_SERVER", [("serverType", "SECURE")], {"result": "true"}, moved_secure_listener,
         ("GET_RPROXY_OPTIONS", []), None),
        ("STOP_RPROXY_SERVER", [("serverType", "secure")], {"result": "true"}, secure_stopped, None,
         lambda: data("ServerData").get("RunSecureWebServerNextTime") == "1"),
        ("SET_ENCRYPTION_SETTINGS", [("certFile", new_cert[0]), ("privateKey", new_cert[1]), ("passphrase", ""),
                                     ("caFile", ""), ("caPath", ""), ("acceptedHosts", "localhost"),
                                     ("useSSLv2", "false"), ("useSSLv3", "false"), ("useTLSv1", "true")],
         {"result": "true"}, all_of(secure_started, serves_subject("second.test")),
         ("GET_ENCRYPTION_SETTINGS", []), lambda: data("EncryptionSettings").get("CertFile") == new_cert[0]),
        ("CREATE_CERTIFICATE", cert_fields + [("assignCertToServer", "true"), ("certFile", "made.crt"),
                                              ("privateKey", "made.key")],
         {"result": "true", "errorMessage": ""}, all_of(serves_subject("made.test"), key_is_private),
         ("GET_ENCRYPTION_SETTINGS", []),
         lambda: data("EncryptionSettings").get("CertFile", "").endswith("made.crt")),
        ("CREATE_CSR", [("commonName", "csr.test"), ("keySize", "512"), ("certFile", "site.csr"),
                        ("privateKey", "csr.key")], {"result": "true"}, csr_verifies, None, None),
        # 8.111: rules, their servers, users, limits.
        ("ADD_URL_DATA", [("URL", "127.0.0.1/two")], {"result": "true"}, default_rule_last,
         ("GET_URL_DATA", [("URL", two_rule)]),
         lambda: "*://127.0.0.1/two" in data("HTTPServerData-rp").values()),
        ("SET_URL_DATA", [("URL", two_rule), ("serversAssignmentData", f"http://127.0.0.1:{two}/")],
         {"result": "true"}, backend_of("/two/x", "two"), ("GET_URL_DATA", [("URL", two_rule)]),
         lambda: data("HTTPServerData-" + two_rule).get("TargetServers") == f"http://127.0.0.1:{two}/"),
        ("SET_URL_LIST", [("URLList", f"{two_rule},*://Default")], {"result": "true"}, backend_of("/two/x", "two"),
         ("GET_URL_LIST", []), None),
        ("ADD_AUTH_USER", [("URL", two_rule), ("authUsername", "ann"), ("authUserPassword", "pw one")],
         {"result": "true"}, None, ("GET_AUTH_USER_LIST", [("URL", two_rule)]),
         lambda: data("HTTPServerData-" + two_rule).get("AuthUserData", "").startswith("ann*")),
        ("SET_AUTH_MODE", [("URL", two_rule), ("authMode", "1")], {"result": "true"},
         status_is("/two/x", (401,)),
         ("GET_URL_DATA", [("URL", two_rule)]), lambda: data("HTTPServerData-" + two_rule).get("AuthType") == "1"),
        ("IMPORT_USER_DATA", [("URL", two_rule), ("userDataList", "bob b1\r\ncid c2\r\n")], {"result": "true"},
         None, ("EXPORT_USER_DATA", [("URL", two_rule)]),
         lambda: data("HTTPServerData-" + two_rule).get("AuthUserData", "").startswith("bob*")),
        ("SET_BANDWIDTH_LIMIT", [("URL", "*://Default"), ("bandwidthLimit", "625"), ("connectionsPerIP", "0"),
                                 ("ulbwLimit", "0"), ("dlbwLimit", "0")], {"result": "true"}, throttled,
         ("GET_BANDWIDTH_LIMIT", [("URL", "*://Default")]), lambda: data("HTTPServerData").get("Bandwidth") == "625"),
        ("SET_BANDWIDTH_LIMIT", [("URL", "*://Default"), ("bandwidthLimit", "0"), ("connectionsPerIP", "0"),
                                 ("ulbwLimit", "0"), ("dlbwLimit", "0")], {"result": "true"}, None, None, None),
        ("SET_PRESERVE_PATH", [("URL", two_rule), ("preservePath", "true")], {"result": "true"}, None,
         ("GET_PRESERVE_PATH", [("URL", two_rule)]), None),
        # 8.112: the server pools.
        ("SET_SERVERS_DATA", [("serversData", f"127.0.0.1:{one}/*60*4097*128*0*0*No,"
                                              f"127.0.0.1:{two}/*50*4097*128*0*0*No,"
                                              f"127.0.0.1:{b.site['dead']}/*50*4097*128*0*0*No")],
         {"result": "true"}, backend_of("/echo", "one"), ("GET_URL_DATA", [("URL", "*://Default")]),
         lambda: f"127.0.0.1:{one}/*60" in data("ServerData").get("Servers", "")),
        # A second rule on back end two; then two's capacity changes: the
        # pool drops two and appends it anew, and both rules keep naming it.
        ("ADD_URL_DATA", [("URL", "127.0.0.1/also")], {"result": "true"}, None, None, None),
        ("SET_URL_DATA", [("URL", also_rule), ("serversAssignmentData", f"http://127.0.0.1:{two}/")],
         {"result": "true"}, backend_of("/also/x", "two"), None, None),
        ("SET_SERVERS_DATA", [("serversData", f"127.0.0.1:{one}/*60*4097*128*0*0*No,"
                                              f"127.0.0.1:{two}/*40*4097*128*0*0*No,"
                                              f"127.0.0.1:{b.site['dead']}/*50*4097*128*0*0*No")],
         {"result": "true"}, all_of(backend_of("/two/x", "two", ["-u", "bob:b1"]), backend_of("/also/x", "two")),
         ("GET_URL_DATA", [("URL", also_rule)]),
         lambda: data("ServerData").get("Servers", "").split(",")[-1].startswith(f"127.0.0.1:{two}/*40*")
         and all(data("HTTPServerData-" + rule).get("TargetServers") == f"http://127.0.0.1:{two}/"
                 for rule in (two_rule, also_rule))),
        ("SET_REDIRECT_SERVERS_DATA", [("redirectServersData", f"127.0.0.1:{two}/*50*4097*No*Yes*No")],
         {"result": "true"}, None, None,
         lambda: data("ServerData").get("Redirection Servers", "").startswith(f"127.0.0.1:{two}/*50*")),
        ("ADD_RPROXY_DOMAIN", [("domainName", "*://127.0.0.1/moved")], {"result": "true"}, None,
         ("GET_URL_DATA", [("URL", "*://127.0.0.1/moved")]), None),
        ("SET_URL_DATA", [("URL", "*://127.0.0.1/moved"), ("serversAssignmentData", f"rdhttp://127.0.0.1:{two}/")],
         {"result": "true"}, status_is("/moved/x", (301, 302)), ("GET_URL_DATA", [("URL", "*://127.0.0.1/moved")]),
         None),
        # 8.113: filters, logs, statistics, error pages.
        ("SET_RPROXY_IP_FIREWALL_MODE_DATA", [("filterMode", "1"), ("filterData", "127.0.0.2")], {"result": "true"},
         refuses_second_address, ("GET_RPROXY_IP_FIREWALL_MODE_DATA", []), None),
        ("SET_RPROXY_LOG_SETTINGS", [("domainName", "*://Default"), ("fileLogsEnabled", "true"),
                                     ("screenLogsEnabled", "true"), ("logFormat", "2"), ("logRotationDay", "0"),
                                     ("logRotationHour", "0"), ("logFile", os.path.join(b.data, "w3c.log"))],
         {"result": "true"}, w3c_lines, ("GET_RPROXY_LOG_SETTINGS", [("domainName", "*://Default")]),
         lambda: data("HTTPServerData").get("HTTPLogMode") == "2"),
        ("GET_RPROXY_STATS", [("lastReadTime", "0")], {}, stats_only_new("GET_RPROXY_STATS"), None, None),
        ("SET_RPROXY_ERROR_PAGES", [("domainName", ""), ("Error401Page", ""), ("Error403Page", ""),
                                    ("Error404Page", page), ("Error501Page", ""), ("adminEmail", "web@site.test")],
         {"result": "true"}, None, ("GET_RPROXY_ERROR_PAGES", []),
         lambda: data("ServerData").get("AdminEmailAddress") == "web@site.test"),
        # 8.114: rewrites, anti-hot-link, compression.
        ("SET_REG_EX_RULES", [("urlRewriteEnabled", "true"), ("regExRules", "^/old/(.*) /echo/$1"),
                              ("regExIncludesDomain", "false")], {"result": "true"},
         status_is("/old/abc", (200,)), ("GET_REG_EX_RULES", []), None),
        ("TEST_REG_EX", [("regExRules", "^/a /b\r\n^/old/(.*) /new/$1"), ("regExTestInput", "/old/x")],
         {"regExTestOutput": "Line 2 matched: /new/x"}, None, None, None),
        ("SET_ANTI_HOTLINK_SETTINGS", [("antiHotlinkEnabled", "true"), ("antiHotlinkExtensions", "GIF jpg"),
                                       ("hotlinkWhitelist", "")], {"result": "true"},
         status_is("/pic.gif", (403,), ["-H", "Referer: http://elsewhere.test/page"]),
         ("GET_ANTI_HOTLINK_SETTINGS", []), None),
        ("SET_RPROXY_COMPRESSION_TYPES", [("domainName", ""), ("compressionExtensions", "text/html"),
                                          ("compressionLevels", "6"), ("compressionMaxSize", "200"),
                                          ("compressionMinSize", "abc")], {"result": "true"}, gzip_answer,
         ("GET_RPROXY_COMPRESSION_TYPES", []), None),
    ]


def run_table(b):
    run_rows(b, rows(b), lambda b, word, fields: b.ask(word, fields))


def run_bad_inputs(b):
    """Values that cannot be applied or stored: nothing changes, nothing is
    written."""
    good_options = dict(ip="127.0.0.1", listeningPort=str(b.ports["http"]), connectionLimit="900",
                        secureServerPort=str(b.ports["https"]), keepAliveTimeout="20")
    rule = "*://Default"
    cases = [
        ("SET_RPROXY_SERVER_OPTIONS", {**good_options, "listeningPort": "0"}, "false"),
        ("SET_RPROXY_SERVER_OPTIONS", {**good_options, "listeningPort": "65536"}, "false"),
        ("SET_RPROXY_SERVER_OPTIONS", {**good_options, "secureServerPort": "70000"}, "false"),
        ("SET_RPROXY_SERVER_OPTIONS", {**good_options, "ip": "10.0.0.x"}, "false"),
        ("SET_RPROXY_SERVER_OPTIONS", {**good_options, "ip": "x"}, "false"),
        ("SET_RPROXY_SERVER_OPTIONS", {**good_options, "connectionLimit": "25000"}, "false"),
        # A time-out takes no sign: "Keep-Alive: -9999" would go to the back ends.
        ("SET_RPROXY_SERVER_OPTIONS", {**good_options, "keepAliveTimeout": "-9999"}, "false"),
        ("SET_RPROXY_SERVER_OPTIONS", {**good_options, "requestTimeout": "-45"}, "false"),
        ("SET_RPROXY_SERVER_OPTIONS", {**good_options, "cacheExceptionsExtensions": "php\rasp"}, "false"),
        ("SET_RPROXY_SERVER_OPTIONS", {**good_options, "serverName": "no such site"}, "WARNING"),
        ("SET_ENCRYPTION_SETTINGS", {"certFile": "/nonexistent/site.crt", "privateKey": "/nonexistent/k"}, "false"),
        ("SET_ENCRYPTION_SETTINGS", {"certFile": "a\nb"}, "false"),
        ("ADD_AUTH_USER", {"URL": rule, "authUsername": "eve", "authUserPassword": "a\nb"}, "false"),
        ("ADD_AUTH_USER", {"URL": rule, "authUsername": "", "authUserPassword": "x"}, "false"),
        ("ADD_AUTH_USER", {"URL": rule, "authUsername": "e*ve", "authUserPassword": "x"}, "false"),
        ("ADD_AUTH_USER", {"URL": "*://no.such/rule", "authUsername": "eve", "authUserPassword": "x"}, "WARNING"),
        ("SET_AUTH_MODE", {"URL": rule, "authMode": "9"}, "false"),
        ("SET_BANDWIDTH_LIMIT", {"URL": rule, "bandwidthLimit": "abc", "connectionsPerIP": "1", "ulbwLimit": "1",
                                 "dlbwLimit": "1"}, "false"),
        ("SET_BANDWIDTH_LIMIT", {"URL": rule, "bandwidthLimit": "1", "connectionsPerIP": "1", "ulbwLimit": "1",
                                 "dlbwLimit": ""}, "false"),
        ("SET_URL_DATA", {"URL": "*://no.such/rule", "serversAssignmentData": "http://a:1/"}, "false"),
        ("ADD_RPROXY_DOMAIN", {"domainName": "*://a\r\nb"}, "false"),
        ("DELETE_RPROXY_DOMAIN", {"domainName": "*://no.such/rule"}, "WARNING"),
        ("SET_SERVERS_DATA", {"serversData": "127.0.0.1:70000/*50*4097*128*0*0*No"}, "false"),
        ("SET_SERVERS_DATA", {"serversData": "127.0.0.1:0/*50*4097*128*0*0*No"}, "false"),
        ("SET_REDIRECT_SERVERS_DATA", {"redirectServersData": "127.0.0.1:65536/*50*4097*No*Yes*No"}, "false"),
        ("SET_RPROXY_IP_FIREWALL_MODE_DATA", {"filterMode": "1", "filterData": "10.0.0.300"}, "false"),
        ("SET_RPROXY_LOG_SETTINGS", {"domainName": rule, "logFormat": "7"}, "false"),
        ("SET_RPROXY_LOG_SETTINGS", {"domainName": rule, "logFormat": "1", "logFile": "a\rb"}, "false"),
        ("SET_RPROXY_COMPRESSION_TYPES", {"compressionMaxSize": "3000000"}, "false"),
        ("SET_RPROXY_ERROR_PAGES", {"Error404Page": "a\nb"}, "false"),
        ("GET_RPROXY_STATS", {"lastReadTime": "soon"}, "WARNING"),
        ("GET_RPROXY_OPTIONS", {"serverName": "no such site"}, "WARNING"),
        ("ADD_NEW_RPROXY_SERVER", {"serverName": "n" * 250}, "false"),
        ("ADD_NEW_RPROXY_SERVER", {"serverName": ""}, "false"),
        ("ADD_NEW_RPROXY_SERVER", {"serverName": " padded "}, "false"),
        # The default rule by any spelling keeps its name and stays one.
        ("EDIT_URL_DATA", {"URL": "Default", "URLTo": "renamed.test"}, "false"),
        ("EDIT_URL_DATA", {"URL": "*://default", "URLTo": "renamed.test"}, "false"),
        ("EDIT_URL_DATA", {"URL": "*://127.0.0.1/two", "URLTo": "Default"}, "false"),
    ]
    for word, fields, wanted in cases:
        before = settings_files(b.data)
        fields = {"serverName": SITE, **fields}
        kind, answer = b.admin.ask(word, declared(word, **fields))
        got = "WARNING" if kind == "WARNING_TYPE" else answer.get("result")
        check(got == wanted, f"bad input {word} {fields}: {kind} {answer}")
        check(settings_files(b.data) == before, f"bad input {word} {fields} changed a settings file")

    # The default rule still answers for a host no rule names.
    status, head, _ = b.get("/echo", ["-H", "Host: unnamed.test"])
    check(status == 200, f"default rule after the refused edits: {status} {head[:200]!r}")

    # Numbers that are no numbers take the defaults.
    kind, answer = b.ask("SET_RPROXY_SERVER_OPTIONS", list({**good_options, "keepAliveTimeout": "abc",
                                                             "maxFailTimes": "x"}.items()))
    _, options = b.ask("GET_RPROXY_OPTIONS")
    check(answer.get("result") == "true" and options.get("keepAliveTimeout") == "300"
          and options.get("maxFailTimes") == "3", f"defaults: {answer} {options}")


for scheme in ("http", "https"):
    with reverse_proxy_site(name=SITE) as site:
        bench = Bench(site, scheme)
        try:
            run_table(bench)
            if scheme == "http":
                run_bad_inputs(bench)
        finally:
            bench.close()

finish()
