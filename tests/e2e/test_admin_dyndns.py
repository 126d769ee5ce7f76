"""The dynamic-DNS commands through the real engine and its real updater,
against the fake provider on loopback (its hosts are Ky.ini settings): both
provider protocols, the provider's answers as status lines, percent-encoded
query values, Basic credentials, the status read once, the settings in
[DynamicDNS] across kill -9 and a restart, and passwords complemented in
Ky.ini and never logged."""
import base64
import os
import signal
import stat
import sys

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import (Admin, Engine, FakeWebService, TempFolder, check, comma_text, declared,  # noqa: E402
                       finish, is_external, isolate_network, local_addresses, need_tools, prepare_folder,
                       read_ini, scramble, skip, wait_for)

need_tools("curl", "xmllint")
if not isolate_network() and any(is_external(a) for a in local_addresses()):
    # The engine would send its own public address to every due domain at
    # start; the scenario needs a machine that looks private.
    skip("this machine has a public address and no network namespace can be made")

EMPTY_ENGINE = b"[Web Listeners]\r\nCount=0\r\n[Content Web Listeners]\r\nCount=0\r\n"
WARNING = ("WARNING_TYPE", {"warningMessage": "Authentication Error!"})
TYPE0_PASSWORD = "p&ss w=rd:x"
TYPE1_PASSWORD = "pa+ss/%w?"


def status(fields):
    return comma_text(fields.get("dynDNSStatus", ""))


def read_status_until(ask, name, last_line):
    """The status lines read by GET_DYNAMIC_DNS_STATUS until `last_line`
    came (or a time-out)."""
    seen = []

    def more():
        seen.extend(status(ask("GET_DYNAMIC_DNS_STATUS", dynamicDNSDomainName=name)[1]))
        return seen[-1:] == [last_line]
    return wait_for(more), seen


with TempFolder() as tmp, FakeWebService(tmp, "provider") as provider:
    provider.set_rules([
        ("/nic/update", "hostname=A.example", 401, "badauth"),
        ("/nic/update", "", 200, "good 198.51.100.7"),
        ("/ducupdate.php", "", 200, "b.example:1\\n"),
    ])
    data = os.path.join(tmp, "data")
    http_port, _ = prepare_folder(data, extra=EMPTY_ENGINE + (
        "[DynamicDNS]\r\nDynDNSUpdateHost=127.0.0.1:%d\r\nNoIPUpdateHost=127.0.0.1\r\nHTTPPort=%d\r\n"
        % (provider.port, provider.port)).encode())
    admin = Admin(http_port)

    def ask(word, **values):
        return admin.ask(word, declared(word, **values))

    with Engine("--data-dir", data) as engine:
        check(engine.wait_running(), f"engine did not start: {engine.stderr()}")
        for name in ("a.example", "A.example", "b.example", "a.example"):
            kind, fields = ask("ADD_DYN_DNS_DOMAIN", dynamicDNSDomainName=name)
            check((kind, fields) == ("ADD_DYN_DNS_DOMAIN", {"result": "true"}), f"add {name}: {kind} {fields}")
        # A second domain of a name is added; deleting removes the first one.
        kind, fields = ask("GET_DYNAMIC_DNS_DOMAINS")
        check(comma_text(fields.get("dynamicDNSDomainList", "")) == ["a.example", "A.example", "b.example",
                                                                     "a.example"], f"domains: {fields}")
        ask("DELETE_DYN_DNS_DOMAIN", dynamicDNSDomainName="a.example")
        kind, fields = ask("DELETE_DYN_DNS_DOMAIN", dynamicDNSDomainName="none.example")
        check(fields == {"result": "true"}, f"delete of no domain: {kind} {fields}")
        kind, fields = ask("GET_DYNAMIC_DNS_DOMAINS")
        check(fields.get("dynamicDNSDomainList") == "A.example,b.example,a.example", f"after delete: {fields}")

        # Type 0 with a manual address: the first lines come with the answer,
        # the request carries the account in a Basic header.
        kind, fields = ask("SET_DYNAMIC_DNS_PARAMETERS", dynamicDNSDomainName="a.example", userName="user one",
                           password=TYPE0_PASSWORD, dynamicDNSType="0", autoDetectWANIP="false",
                           manualDYNDNSEnabled="198.51.100.7")
        lines = status(fields)
        check(kind == "SET_DYNAMIC_DNS_PARAMETERS" and set(fields) == {"dynDNSStatus", "lastReadTime"},
              f"SET answer: {kind} {fields}")
        check(lines[:1] == [">Your IP is initially set to 198.51.100.7"] and len(lines) >= 3 and
              lines[1].startswith(">Updating dyndns (") and lines[2] == ">Connecting to server...",
              f"first lines: {lines}")
        got = provider.wait_requests(1)
        want_auth = "Basic " + base64.b64encode(("user one:" + TYPE0_PASSWORD).encode()).decode()
        check(got[:1] == [("GET", "/nic/update", "system=dyndns&wildcards=nochg&hostname=a.example&myip=198.51.100.7",
                           want_auth)], f"type-0 request: {got}")
        done, seen = read_status_until(ask, "a.example", "<Server returned: good 198.51.100.7")
        check(done, f"type-0 answer lines: {lines + seen}")
        check(">IP updated." in seen, f"type-0 answer lines: {seen}")
        kind, fields = ask("GET_DYNAMIC_DNS_STATUS", dynamicDNSDomainName="a.example")
        check(fields == {"dynDNSStatus": "", "lastReadTime": ""}, f"status read twice: {fields}")

        # The same values again: no request, nothing new.
        kind, fields = ask("SET_DYNAMIC_DNS_PARAMETERS", dynamicDNSDomainName="a.example", userName="user one",
                           password=TYPE0_PASSWORD, dynamicDNSType="0", autoDetectWANIP="false",
                           manualDYNDNSEnabled="198.51.100.7")
        check(fields.get("dynDNSStatus") == "", f"unchanged SET: {fields}")

        # The parameters and every status line, twice; the status after it is empty.
        full = None
        for _ in range(2):
            kind, fields = ask("GET_DYNAMIC_DNS_PARAMETERS", dynamicDNSDomainName="a.example")
            lines = status(fields)
            check({k: v for k, v in fields.items() if k != "dynDNSStatus"} ==
                  {"hostName": "", "userName": "user one", "password": TYPE0_PASSWORD, "dynamicDNSType": "0",
                   "autoDetectWANIP": "false", "manualDYNDNSEnabled": "198.51.100.7", "dynDNSEnabled": "",
                   "lastReadTime": ""}, f"GET_DYNAMIC_DNS_PARAMETERS: {kind} {fields}")
            check(full is None or lines == full, f"second full status differs: {lines} {full}")
            full = lines
        check(full[0] == ">Your IP is initially set to 198.51.100.7" and
              full[-2:] == [">IP updated.", "<Server returned: good 198.51.100.7"], f"full status: {full}")
        check(ask("GET_DYNAMIC_DNS_STATUS", dynamicDNSDomainName="a.example")[1].get("dynDNSStatus") == "",
              "status after GET_DYNAMIC_DNS_PARAMETERS")

        # Type 0 refused (status 401, badauth); the other spelling of the name is its own domain.
        ask("SET_DYNAMIC_DNS_PARAMETERS", dynamicDNSDomainName="A.example", userName="u", password="wrong",
            dynamicDNSType="0", autoDetectWANIP="false", manualDYNDNSEnabled="198.51.100.9")
        done, seen = read_status_until(ask, "A.example", "!Server returned: badauth")
        check(done, f"badauth lines: {seen}")
        check(">The username or password specified are incorrect." in seen, f"badauth lines: {seen}")

        # Type 1: the account in the query, every value percent-encoded, on
        # the provider port; the answer's code as the status.
        count = len(provider.requests())
        kind, fields = ask("SET_DYNAMIC_DNS_PARAMETERS", dynamicDNSDomainName="b.example", userName="me@home x",
                           password=TYPE1_PASSWORD, dynamicDNSType="1", autoDetectWANIP="false",
                           manualDYNDNSEnabled="10.0.0.1")
        check(status(fields)[2:3] == [">Seems that you are behind a NAT device, connecting to server..."],
              f"type-1 first lines: {fields}")
        got = provider.wait_requests(count + 1)
        check(got[count:] == [("GET", "/ducupdate.php",
                               "username=me%40home%20x&pass=pa%2Bss%2F%25w%3F&h%5B%5D=b.example&ip=10.0.0.1", "")],
              f"type-1 request: {got[count:]}")
        done, seen = read_status_until(ask, "b.example", "<Server returned: 1")
        check(done, f"type-1 answer lines: {seen}")
        check(">IP updated." in seen, f"type-1 answer lines: {seen}")

        # The engine-wide outgoing proxy carries the next update (the fake
        # proxy answers 404, an unknown error), and off again it does not.
        with FakeWebService(tmp, "proxy") as proxy:
            kind, fields = ask("SET_HTTP_CLIENT_PROXY_DATA", proxyEnabled="true", ip="127.0.0.1",
                               port=str(proxy.port), username="pu", password="proxy pw")
            check(fields == {"result": "true"}, f"SET_HTTP_CLIENT_PROXY_DATA: {kind} {fields}")
            ask("SET_DYNAMIC_DNS_PARAMETERS", dynamicDNSDomainName="A.example", userName="u2", password="wrong",
                dynamicDNSType="0", autoDetectWANIP="false", manualDYNDNSEnabled="198.51.100.9")
            got = proxy.wait_requests(1)
            check(len(got) == 1 and got[0][1] == f"http://127.0.0.1:{provider.port}/nic/update" and
                  got[0][2].endswith("hostname=A.example&myip=198.51.100.9"), f"through the proxy: {got}")
            done, seen = read_status_until(ask, "A.example", "!Server returned: not found")
            check(done and ">An unknown error occured." in seen, f"proxy answer lines: {seen}")
            ask("SET_HTTP_CLIENT_PROXY_DATA", proxyEnabled="false", ip="127.0.0.1", port=str(proxy.port),
                username="pu", password="proxy pw")
            count = len(provider.requests())
            ask("SET_DYNAMIC_DNS_PARAMETERS", dynamicDNSDomainName="A.example", userName="u3", password="wrong",
                dynamicDNSType="0", autoDetectWANIP="false", manualDYNDNSEnabled="198.51.100.9")
            check(len(provider.wait_requests(count + 1)) == count + 1 and len(proxy.requests()) == 1,
                  f"proxy off: {proxy.requests()}")
            read_status_until(ask, "A.example", "!Server returned: badauth")

        # A name no domain bears.
        for word, values in (("GET_DYNAMIC_DNS_PARAMETERS", {}), ("GET_DYNAMIC_DNS_STATUS", {}),
                             ("SET_DYNAMIC_DNS_PARAMETERS", {"userName": "x", "dynamicDNSType": "0"})):
            kind, fields = ask(word, dynamicDNSDomainName="none.example", **values)
            check((kind, fields) == WARNING, f"{word} of no domain: {kind} {fields}")

        # Settings on disk at once: private, passwords complemented.
        ini_path = os.path.join(data, "Ky.ini")
        check(stat.S_IMODE(os.stat(ini_path).st_mode) == 0o600, "Ky.ini mode")
        with open(ini_path, "rb") as f:
            raw = f.read()
        for password in (TYPE0_PASSWORD, TYPE1_PASSWORD, "wrong", "proxy pw"):
            check(b"=" + scramble(password) + b"\r\n" in raw, f"{password!r} not complemented in Ky.ini")
            check(password.encode() not in raw, f"{password!r} in the clear in Ky.ini")
        section = read_ini(ini_path)["DynamicDNS"]
        check((section.get("DomainCount"), section.get("Domain Name 0"), section.get("Domain Name 2")) ==
              ("3", "A.example", "a.example"), f"[DynamicDNS]: {section}")
        requests_before = len(provider.requests())
        engine.proc.send_signal(signal.SIGKILL)
        engine.wait()
        log = engine.stderr()
        for password in (TYPE0_PASSWORD, TYPE1_PASSWORD, "pa%2Bss%2F%25w%3F", "wrong", "proxy pw"):
            check(password not in log, f"{password!r} reached the log")

    # After kill -9, and again after a clean stop: the list and parameters hold;
    # nothing is sent at start on a machine that looks private and asks no
    # address service.
    for round_name in ("after kill -9", "after a stop"):
        with Engine("--data-dir", data) as engine:
            check(engine.wait_running(), f"{round_name}: engine did not start: {engine.stderr()}")
            kind, fields = ask("GET_DYNAMIC_DNS_DOMAINS")
            check(fields.get("dynamicDNSDomainList") == "A.example,b.example,a.example", f"{round_name}: {fields}")
            kind, fields = ask("GET_DYNAMIC_DNS_PARAMETERS", dynamicDNSDomainName="b.example")
            check((fields.get("userName"), fields.get("password"), fields.get("dynamicDNSType"),
                   fields.get("manualDYNDNSEnabled")) == ("me@home x", TYPE1_PASSWORD, "1", "10.0.0.1"),
                  f"{round_name}: b.example {fields}")
            kind, fields = ask("GET_DYNAMIC_DNS_PARAMETERS", dynamicDNSDomainName="a.example")
            check((fields.get("password"), fields.get("autoDetectWANIP")) == (TYPE0_PASSWORD, "false"),
                  f"{round_name}: a.example {fields}")
            check(engine.stop() == 0, f"{round_name}: exit code")
        check(len(provider.requests()) == requests_before, f"{round_name}: requests at start {provider.requests()}")
    section = read_ini(os.path.join(data, "Ky.ini"))["DynamicDNS"]
    check(section.get("DynDNSUpdateHost") == f"127.0.0.1:{provider.port}" and
          section.get("HTTPPort") == str(provider.port), f"provider settings kept: {section}")

finish()
