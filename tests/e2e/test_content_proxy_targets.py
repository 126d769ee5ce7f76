"""Origins a content proxy cannot or will not reach: where nothing listens,
or a name that does not resolve, the 404 page naming the URL at once; the
engine's own listening ports (the proxy itself and the administration
listener, by address and by name), 403; and an address the target domain
list denies, in whatever spelling reaches it (0.0.0.0, leading zeros,
IPv4-mapped IPv6, a Host line of an origin-form request), 403.

Target domain lists as administrators write them judge the names they stand
for: a fully qualified name's trailing dot stands for the name, a Unicode
name for its xn-- form (which browsers send, for plain http and CONNECT
alike), and an entry with an empty label ("a..invalid", in a stored file)
for nothing. The administration command refuses such an entry ("false",
nothing changed) and takes the others, which the file keeps as written.
The names are under .invalid, which never resolves: an admitted request
gets the 404 of its failed lookup, a refused one the filter's 403."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import Admin, check, declared, finish, status_line  # noqa: E402
from cp_setup import content_proxy, curl  # noqa: E402

with content_proxy() as site:
    proxy = site["proxy"]

    started = time.monotonic()
    code, out = curl(proxy, f"http://127.0.0.1:{site['dead']}/x?q=1")
    elapsed = time.monotonic() - started
    check(out.startswith(b"HTTP/1.1 404 Server Not Found") and elapsed < 1.0, f"404 in {elapsed:.2f}s: {out[:200]!r}")
    check(f"http://127.0.0.1:{site['dead']}/x?q=1".encode() in out, f"404 page names the URL: {out[-600:]!r}")
    code, out = curl(proxy, "http://no-such-host.invalid/")
    check(out.startswith(b"HTTP/1.1 404"), f"unresolvable origin: {out[:200]!r}")

    for target in (f"http://127.0.0.1:{proxy}/", f"http://localhost:{proxy}/",
                   f"http://127.0.0.1:{site['admin'][0]}/"):
        code, out = curl(proxy, target)
        check(out.startswith(b"HTTP/1.1 403 Blocked") and b"Proxy-Connection: close" in out,
              f"own endpoint {target}: {out[:200]!r}")


DENY_LOOPBACK = ("FilterDomainListMode=1\nFilterDomainListCount=3\nFilterDomainListData0=127.0.0.1\n"
                 "FilterDomainListData1=localhost\nFilterDomainListData2=*.localhost\n")

with content_proxy(extra_settings=DENY_LOOPBACK) as site:
    proxy, echo = site["proxy"], site["echo"]
    # Sent as written: curl would tidy some of these spellings itself.
    for host in ("127.0.0.1", "localhost", "LocalHost.", "a.localhost", "0.0.0.0", "127.000.000.001", "0127.0.0.1",
                 "[::ffff:127.0.0.1]", "[::ffff:7f00:1]", "[::FFFF:7F00:0001]"):
        authority = f"{host}:{echo}"
        request = f"GET http://{authority}/ HTTP/1.1\r\nHost: {authority}\r\nConnection: close\r\n\r\n"
        status = status_line(proxy, request.encode())
        check(status.startswith("HTTP/1.1 403"), f"denied target {authority}: {status!r}")
    status = status_line(proxy, f"GET / HTTP/1.1\r\nHost: 0.0.0.0:{echo}\r\nConnection: close\r\n\r\n".encode())
    check(status.startswith("HTTP/1.1 403"), f"origin-form, Host 0.0.0.0: {status!r}")
    # An address the list does not name is judged by its own form: nothing
    # listens there, so it is the 404 of a connection that failed.
    request = f"GET http://127.0.0.2:{echo}/ HTTP/1.1\r\nHost: 127.0.0.2\r\nConnection: close\r\n\r\n"
    status = status_line(proxy, request.encode())
    check(status.startswith("HTTP/1.1 404"), f"127.0.0.2 is not denied: {status!r}")


UNICODE, ASCII = "bücher.invalid", "xn--bcher-kva.invalid"
# The engine's files are UTF-8; cp_setup writes the text as Latin-1.
STORED = ("FilterDomainListMode=1\nFilterDomainListCount=3\nFilterDomainListData0=a.invalid.\n"
          f"FilterDomainListData1=a..invalid\nFilterDomainListData2={UNICODE.encode().decode('latin-1')}\n")


def verdicts(proxy, port, host):
    """The proxy's verdicts, "refused" or "admitted", on a plain http
    request for `host` at the origin's `port` and, for the Unicode name's
    hosts, on a CONNECT to it."""
    requests = [f"GET http://{host}:{port}/ HTTP/1.1\r\nHost: {host}:{port}\r\nConnection: close\r\n\r\n"]
    if host.endswith(ASCII):
        requests.append(f"CONNECT {host}:443 HTTP/1.1\r\nHost: {host}:443\r\n\r\n")
    found = []
    for request in requests:
        status = status_line(proxy, request.encode())
        found.append("refused" if status.startswith("HTTP/1.1 403") else
                     "admitted" if status.startswith("HTTP/1.1 404") else status)
    return found


with content_proxy(extra_settings=STORED, nginx=False) as site:
    proxy, echo = site["proxy"], site["echo"]
    admin = Admin(site["admin"][0])

    def ask(word, **fields):
        return admin.ask(word, declared(word, serverName="cp", **fields))[1]

    stored = {"filterMode": "1", "filterData": f"a.invalid.,a..invalid,{UNICODE}"}
    got = ask("GET_CPROXY_DOMAIN_FILTER_MODE_DATA")
    check(got == stored, f"the stored list as written: {got}")
    # The list in force after each step: (mode, list set, answer, hosts refused, hosts admitted); the
    # first row is the stored list, which a refused list leaves in force.
    steps = [
        (None, None, None, ["a.invalid", "www.a.invalid", ASCII], ["other.invalid", "a.invalid.other"]),
        ("0", "a.invalid.,a..invalid", "false", ["a.invalid", ASCII], ["other.invalid"]),
        ("1", UNICODE, "true", [ASCII, "www." + ASCII], ["other.invalid", "a.invalid"]),
        ("0", f"a.invalid.,*.{UNICODE}", "true", ["other.invalid", "invalid"],
         ["a.invalid", "www.a.invalid", ASCII, "www." + ASCII]),
    ]
    shown = stored
    for mode, data, answer, refused, admitted in steps:
        if mode is not None:
            result = ask("SET_CPROXY_DOMAIN_FILTER_MODE_DATA", filterMode=mode, filterData=data).get("result")
            check(result == answer, f"set {mode} {data}: {result}")
            if answer == "true":
                shown = {"filterMode": mode, "filterData": data}
            got = ask("GET_CPROXY_DOMAIN_FILTER_MODE_DATA")
            check(got == shown, f"after {mode} {data}: {got}, not {shown}")
        for host, wanted in [(host, "refused") for host in refused] + [(host, "admitted") for host in admitted]:
            found = verdicts(proxy, echo, host)
            check(set(found) == {wanted}, f"list {shown}: {host}: {found}, not {wanted}")

    with open(os.path.join(site["data"], "Ky - cp - 1.ini"), "rb") as f:
        saved = f.read()
    check(f"FilterDomainListData1=*.{UNICODE}\r\n".encode() in saved, f"the file keeps what was written: {saved!r}")

finish()
