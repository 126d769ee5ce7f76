"""A server that a client names (the kyrptarget query word, the KyDomain
cookie) is reached through an entry of the request's own rule, with that
entry's own connection options and server path, never with those of
another entry of the site for the same host and port.

nginx speaks TLS on one port, asks for a client certificate it does not
check and answers with the certificate's subject and the request target.
The site lists the port three times: "/" with a client certificate (the
default rule's), "/public/" without one (the rule for public.test), and
"/strict/" verifying the server against a CA file that did not sign its
certificate (the rule for strict.test). Each request comes on a new client
connection."""
import hashlib
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from cp_setup import NGINX  # noqa: E402
from kyharness import TempFolder, check, finish, free_port, make_certificate, need_tools, stop_peer  # noqa: E402
from rp_setup import KEEP_ALIVE, reverse_proxy_site  # noqa: E402
from tls_setup import UNCHECKED, fetch, start_tls_nginx, tls_answer, with_servers  # noqa: E402

need_tools(NGINX, "openssl", "curl")

CLIENT = b"CN=ky engine client"

folder = TempFolder()
server_cert = make_certificate(folder.path, "server", "/CN=localhost", "subjectAltName=DNS:localhost,IP:127.0.0.1")
other_ca = make_certificate(folder.path, "other", "/CN=Another CA")[0]
client_cert = make_certificate(folder.path, "client", "/CN=ky engine client")
port = free_port()
nginx = start_tls_nginx(folder.path, server_cert, [port])

servers = with_servers([
    ("localhost", port, "/", f"Yes*{client_cert[0]}*{client_cert[1]}*0**0***0*0****"),
    ("localhost", port, "/public/", UNCHECKED),
    ("localhost", port, "/strict/", f"Yes***1*{other_ca}*0***0*0****"),
], default_target=f"ssl://localhost:{port}/")
rules = [("http://public.test/", f"TargetServers=ssl://localhost:{port}/public/\n"),
         ("http://strict.test/", f"TargetServers=ssl://localhost:{port}/strict/\n")]
# The sticky cookie of the default rule's entry, as the site sets it.
default_id = hashlib.md5(f"KyS:ssl://localhost:{port}/".encode()).hexdigest().upper()
target = f"https://localhost:{port}"

try:
    with reverse_proxy_site(rules=rules, listener=KEEP_ALIVE + "Persistent Cookies=1\n", https=False,
                            before_start=servers) as site:
        def answered(host, path, subject, uri, extra=()):
            status, body = fetch(site, host, path, extra)
            check(status == 200 and tls_answer(body) == (subject, uri),
                  f"{host} {path} {list(extra)}: {status} {body[:120]!r}, expected dn={subject!r} uri={uri!r}")

        # The entries as their rules reach them.
        answered("other.test", "/x", CLIENT, b"/x")
        answered("public.test", "/x", b"", b"/public/x")

        # Every spelling of the target that names the public entry.
        for path, uri in [
            (f"/x?kyrptarget={target}/public/", b"/public/x"),
            (f"/x?kyrptarget={target}/public/&kyrpfailover=false", b"/public/x"),
            (f"/x?a=1&kyrptarget={target}/public/", b"/public/x?a=1"),
            (f"/x?KyRpTarget={target}/public/&KYRPFAILOVER=false", b"/public/x"),
            (f"/x?kyrptarget=https://LOCALHOST:{port}/PUBLIC/", b"/public/x"),
        ]:
            answered("public.test", path, b"", uri)
        # The cookie of an entry outside the rule draws among the rule's own.
        answered("public.test", "/x", b"", b"/public/x", ["-H", f"Cookie: KyDomain={default_id}"])

        # The verifying entry fails whichever way it is named, and nothing
        # answers through the other entries' unverified connections.
        for path, extra in [
            ("/x", []),
            (f"/x?kyrptarget={target}/strict/", []),
            (f"/x?kyrptarget={target}/strict/&kyrpfailover=false", []),
            ("/x", ["-H", f"Cookie: KyDomain={default_id}"]),
        ]:
            status, body = fetch(site, "strict.test", path, extra)
            check(status != 200 and b"dn=" not in body,
                  f"strict.test {path} {extra}: the unverified server answered {status} {body[:120]!r}")

        check(site["engine"].stop() == 0, "engine exit code")
finally:
    stop_peer(nginx)
    folder.__exit__()

finish()
