"""Client address lists set over the administration protocol, on a site and
a content proxy alike: a list keeps its valid patterns and drops the rest
(repeats, names, malformed ones) with the answer "true"; a list with no
valid pattern is refused; ranges written with fewer digits, as the
administration program offers them (1-5, x.10-20, 16-31), admit exactly
their clients, tried from several loopback addresses."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from admin_table import admin_ports  # noqa: E402
from kyharness import Admin, check, declared, finish  # noqa: E402
from listeners import both  # noqa: E402

# (client address, admitted by PERMIT)
PERMIT = "127.0.0.1-5,127.0.x.10-20,127.16-31.0.1"
CLIENTS = [("127.0.0.3", True), ("127.0.0.9", False), ("127.0.0.15", True), ("127.0.0.21", False),
           ("127.20.0.1", True), ("127.32.0.1", False)]

with both() as listeners:
    for listener in listeners:
        admin = Admin(admin_ports(listener.setup["data"])[0])
        words = "RPROXY" if not listener.absolute else "CPROXY"
        name = "rp" if not listener.absolute else "cp"

        def ask(word, **fields):
            return admin.ask(word, declared(word, serverName=name, **fields))[1]

        set_word, get_word = f"SET_{words}_IP_FIREWALL_MODE_DATA", f"GET_{words}_IP_FIREWALL_MODE_DATA"
        answer = ask(set_word, filterMode="1", filterData="10.0.0.1,10.0.0.x,10.0.0.X,10.0.0.1-5,host,10.0.0.1")
        shown = ask(get_word)
        check(answer.get("result") == "true" and shown == {"filterMode": "1", "filterData": "10.0.0.1,10.0.0.x,10.0.0.1-5"},
              f"{listener}: a list with bad items: {answer}, then {shown}")
        answer = ask(set_word, filterMode="0", filterData="host,10.0.0.300")
        check(answer.get("result") == "false" and ask(get_word) == shown,
              f"{listener}: a list of bad items: {answer}, then {ask(get_word)}")

        answer = ask(set_word, filterMode="0", filterData=PERMIT)
        check(answer.get("result") == "true", f"{listener}: {PERMIT}: {answer}")
        for client, admitted in CLIENTS:
            code, out = listener.curl("--interface", client, "-o", "/dev/null", "-w", "%{http_code}",
                                      listener.url("/echo"), timeout=10)
            check((out == b"200") == admitted and (admitted or code in (52, 56)),
                  f"{listener}: client {client} under {PERMIT}: curl {code} {out!r}")

finish()
