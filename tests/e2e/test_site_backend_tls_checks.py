"""A site's back-end entries that reach one HTTPS server under other TLS
checks never share a connection: a kept back-end connection serves only a
request whose own connection would be made with the same checks.

nginx speaks TLS on three ports with a self-signed certificate for
localhost and 127.0.0.1, asks for a client certificate it does not check,
and answers with the certificate's subject. The site lists each port twice,
as localhost and as 127.0.0.1 (one address: the engine connects to
127.0.0.1 for localhost), and a URL rule sends to each entry:

- verification off, then on against a CA file that did not sign the
  server's certificate: the verifying entry fails, before and after the
  other entry's request, on new client connections each time;
- verification against the CA file that signed it, then against another;
- a client certificate, then none: the entry without one never reaches the
  server as the other entry's client."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from cp_setup import NGINX  # noqa: E402
from kyharness import TempFolder, check, finish, free_port, make_certificate, need_tools, stop_peer  # noqa: E402
from rp_setup import reverse_proxy_site  # noqa: E402
from tls_setup import UNCHECKED, fetch, start_tls_nginx, tls_answer, with_servers  # noqa: E402

need_tools(NGINX, "openssl", "curl")


folder = TempFolder()
with_certificates = folder.path
server_cert = make_certificate(with_certificates, "server", "/CN=localhost",
                               "subjectAltName=DNS:localhost,IP:127.0.0.1")
other_ca = make_certificate(with_certificates, "other", "/CN=Another CA")[0]
client_cert = make_certificate(with_certificates, "client", "/CN=ky engine client")
ports = {"verify": free_port(), "ca": free_port(), "client": free_port()}
nginx = start_tls_nginx(with_certificates, server_cert, ports.values())

# (host rule, server host, port, connection options): the first of each
# pair is used first.
ENTRIES = [
    ("plain.test", "localhost", ports["verify"], UNCHECKED),
    ("verify.test", "127.0.0.1", ports["verify"], f"Yes***1*{other_ca}*0***0*0****"),
    ("right-ca.test", "localhost", ports["ca"], f"Yes***1*{server_cert[0]}*0***0*0****"),
    ("wrong-ca.test", "127.0.0.1", ports["ca"], f"Yes***1*{other_ca}*0***0*0****"),
    ("with-client.test", "localhost", ports["client"], f"Yes*{client_cert[0]}*{client_cert[1]}*0**0***0*0****"),
    ("no-client.test", "127.0.0.1", ports["client"], UNCHECKED),
]


rules = [(f"http://{name}/", f"TargetServers=ssl://{host}:{port}/\n") for name, host, port, _ in ENTRIES]
servers = with_servers([(host, port, "/", options) for _, host, port, options in ENTRIES])
try:
    with reverse_proxy_site(rules=rules, https=False, before_start=servers) as site:
        def refused(host, when):
            for attempt in range(3):
                status, body = fetch(site, host)
                check(status != 200 and b"dn=" not in body,
                      f"{host} {when} (request {attempt + 1}): the server that failed its checks answered "
                      f"{status} {body[:80]!r}")

        def answered(host, subject):
            status, body = fetch(site, host)
            check(status == 200 and tls_answer(body) == (subject, b"/"), f"{host}: {status} {body[:120]!r}")

        # Verification against the wrong CA, before and after a request
        # through the entry that does not verify.
        refused("verify.test", "first")
        answered("plain.test", b"")
        refused("verify.test", "after a request without verification")
        answered("plain.test", b"")

        # The CA file that signed the certificate, then another.
        answered("right-ca.test", b"")
        refused("wrong-ca.test", "after the right CA's request")
        answered("right-ca.test", b"")

        # A client certificate, then none.
        for _ in range(2):
            answered("with-client.test", b"CN=ky engine client")
            for _ in range(3):
                answered("no-client.test", b"")

        check(site["engine"].stop() == 0, "engine exit code")
finally:
    stop_peer(nginx)
    folder.__exit__()

finish()
