"""A site's back-end entry whose CA file or client certificate is replaced
under the same name, its settings then sent again through the
administration server, uses the new file from the next request on, also on
a client connection kept open all along: a file replaced under its name is
another setting, and the back-end connection made under the old file is
not reused.

nginx speaks TLS with a self-signed certificate (the first CA), asks for a
client certificate it does not check and answers with its subject
(tls_setup). Two entries reach it:

- one verifies against a CA file holding the first CA, which becomes
  another CA that did not sign the server's certificate: the kept client
  connection's next requests fail verification, as a new connection's do;
- one presents a client certificate, whose files become another pair: the
  kept client connection's next requests present the new subject."""
import os
import shutil
import socket
import sys

sys.path.insert(0, os.path.dirname(__file__))
from cp_setup import NGINX  # noqa: E402
from kyharness import (Admin, TempFolder, check, finish, free_port, make_certificate, need_tools,  # noqa: E402
                       read_answer_on, stop_peer)
from rp_setup import reverse_proxy_site  # noqa: E402
from tls_setup import fetch, start_tls_nginx, tls_answer, with_servers  # noqa: E402

need_tools(NGINX, "openssl", "curl")


def replace_in_place(path, source):
    """`path` rewritten with the bytes of `source` (the same file, the same
    name), its time ten seconds later than it was, so that a stamp sees it
    whatever the sizes."""
    before = os.stat(path).st_mtime_ns
    with open(source, "rb") as new, open(path, "r+b") as kept:
        kept.write(new.read())
        kept.truncate()
    later = before + 10 * 10**9
    os.utime(path, ns=(later, later))


folder = TempFolder()
work = folder.path
server_cert = make_certificate(work, "server", "/CN=localhost", "subjectAltName=DNS:localhost,IP:127.0.0.1")
other_ca = make_certificate(work, "other", "/CN=Another CA")[0]
first_client = make_certificate(work, "first-client", "/CN=first client")
second_client = make_certificate(work, "second-client", "/CN=second client")
# The files the entries name: copies, replaced below.
ca_file, client_cert, client_key = (os.path.join(work, name) for name in ("entry-ca.pem", "entry.crt", "entry.key"))
shutil.copyfile(server_cert[0], ca_file)
shutil.copyfile(first_client[0], client_cert)
shutil.copyfile(first_client[1], client_key)
port = free_port()
nginx = start_tls_nginx(work, server_cert, [port])

# (rule's host, server host, connection options, files replaced with
# (name, new content), the client subject nginx sees before, whether an
# answer after is right)
CASES = [
    ("ca.test", "127.0.0.1", f"Yes***1*{ca_file}*0***0*0****", [(ca_file, other_ca)], b"",
     lambda status, body: status != 200 and tls_answer(body) is None),
    ("client.test", "localhost", f"Yes*{client_cert}*{client_key}*0**0***0*0****",
     [(client_cert, second_client[0]), (client_key, second_client[1])], b"CN=first client",
     lambda status, body: status == 200 and tls_answer(body) == (b"CN=second client", b"/")),
]


def ask(connection, host, buffer):
    """GET / for `host` on the kept `connection`: (status, body, rest of the
    buffer), or None when the connection closed first."""
    connection.sendall(f"GET / HTTP/1.1\r\nHost: {host}\r\n\r\n".encode())
    answer = read_answer_on(connection, buffer)
    if answer is None:
        return None
    head, body, rest = answer
    return int(head.split(b" ", 2)[1]), body, rest


rules = [(f"http://{name}/", f"TargetServers=ssl://{host}:{port}/\n") for name, host, *_ in CASES]
entries = with_servers([(host, port, "/", options) for _, host, options, *_ in CASES])
try:
    with reverse_proxy_site(rules=rules, https=False, before_start=entries) as site:
        admin = Admin(site["admin"][0])
        for name, host, _, replaced, before, right_after in CASES:
            url = [("serverName", "rp"), ("serverURL", f"ssl://{host}:{port}/")]
            with socket.create_connection(("127.0.0.1", site["http"]), timeout=15) as kept:
                buffer = b""
                for attempt in range(2):
                    answer = ask(kept, name, buffer)
                    check(answer is not None and answer[0] == 200 and tls_answer(answer[1]) == (before, b"/"),
                          f"{name} before the files changed (request {attempt + 1}): {answer}")
                    buffer = answer[2] if answer else b""
                for path, source in replaced:
                    replace_in_place(path, source)
                # The entry's settings sent again as they stand: the same text.
                _, fields = admin.ask("GET_SERVER_SETTINGS", url)
                settings = fields.get("serverSettings", "")
                check(settings.startswith("Yes*"), f"{name}: the entry's settings {fields}")
                kind, fields = admin.ask("SET_SERVER_SETTINGS", url + [("serverSettings", settings)])
                check(kind == "SET_SERVER_SETTINGS", f"{name}: SET_SERVER_SETTINGS answered {kind!r} {fields}")
                for attempt in range(3):
                    answer = ask(kept, name, buffer)
                    if answer is None:
                        check(attempt > 0, f"{name}: the kept client connection closed before an answer")
                        break
                    status, body, buffer = answer
                    check(right_after(status, body),
                          f"{name} on the kept client connection after the files changed (request {attempt + 1}): "
                          f"{status} {body[:120]!r}")
            status, body = fetch(site, name)
            check(right_after(status, body), f"{name} on a new client connection: {status} {body[:120]!r}")
        check(site["engine"].stop() == 0, "engine exit code")
finally:
    stop_peer(nginx)
    folder.__exit__()

finish()
