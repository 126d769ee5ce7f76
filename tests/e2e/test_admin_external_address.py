"""The external address of the real engine: with [ServerData]
IPGetterServiceURL pointing at the fake address service the engine fetches
the list of address pages, then its address from one of them, shows
"LAN IP: ..., WAN IP: ..." in INITIALIZE and hands the address to the
dynamic-DNS updater; with the URL empty nothing is asked and the status says
"WAN IP: -"."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import (Admin, Engine, FakeWebService, TempFolder, check, declared, finish,  # noqa: E402
                       is_external, isolate_network, local_addresses, need_tools, prepare_folder, read_ini,
                       wait_for)

need_tools("curl", "xmllint")
isolated = isolate_network()
# Without a namespace of its own the engine sees this machine's addresses: a
# public one is its address, and then no service is asked.
public = [a for a in local_addresses() if is_external(a)]

EMPTY_ENGINE = b"[Web Listeners]\r\nCount=0\r\n[Content Web Listeners]\r\nCount=0\r\n"
WAN = "203.0.113.9"


def ip_status(admin):
    return admin.ask("INITIALIZE")[1].get("IPStatusString", "")


with TempFolder() as tmp, FakeWebService(tmp, "service") as service:
    service.set_rules([
        ("/list", "", 200, "http://127.0.0.1:{port}/gone\\r\\nhttp://127.0.0.1:{port}/addr\\r\\n\\r\\n"),
        ("/addr", "", 200, WAN + "\\r\\n"),
        ("/gone", "", 500, "down"),
        ("/nic/update", "", 200, "good " + WAN),
    ])

    # The URL empty (the default): nothing is asked in the engine's first
    # refresh, one second after it started.
    data = os.path.join(tmp, "off")
    http_port, _ = prepare_folder(data, extra=EMPTY_ENGINE)
    with Engine("--data-dir", data) as engine:
        check(engine.wait_running(), f"engine did not start: {engine.stderr()}")
        time.sleep(2.5)
        status = ip_status(Admin(http_port))
        if public and not isolated:
            check(status == "Real IP : " + public[0], f"status while off: {status!r}")
        else:
            # Said at once, so that the program stops offering to retry.
            check(status.startswith("LAN IP: ") and status.endswith(", WAN IP: -")
                  and (status == "LAN IP: 127.0.0.1, WAN IP: -" or not isolated), f"status while off: {status!r}")
        check(engine.stop() == 0, "exit code")
    check(service.requests() == [], f"asked while off: {service.requests()}")

    # The URL set, and a domain that follows the detected address.
    data = os.path.join(tmp, "on")
    url = f"http://127.0.0.1:{service.port}/list"
    http_port, _ = prepare_folder(data, extra=EMPTY_ENGINE + (
        f"[ServerData]\r\nIPGetterServiceURL={url}\r\n"
        f"[DynamicDNS]\r\nDynDNSUpdateHost=127.0.0.1:{service.port}\r\nDomainCount=1\r\n"
        "Domain Name 0=home.example\r\nUser Name 0=me\r\nPassword 0=\x8f\x88\r\nType 0=0\r\nAuto Detect IP 0=1\r\n"
    ).encode("latin-1"))
    admin = Admin(http_port)
    with Engine("--data-dir", data) as engine:
        check(engine.wait_running(), f"engine did not start: {engine.stderr()}")
        if public and not isolated:
            check(wait_for(lambda: ip_status(admin) == "Real IP : " + public[0]), f"status: {ip_status(admin)!r}")
            check(not any(r[1] in ("/list", "/addr") for r in service.requests()), "asked with a public address")
        else:
            check(wait_for(lambda: ", WAN IP: " + WAN in ip_status(admin)), f"status: {ip_status(admin)!r}")
            status = ip_status(admin)
            check(status == f"LAN IP: 127.0.0.1, WAN IP: {WAN}" if isolated else status.startswith("LAN IP: "),
                  f"status: {status!r}")
            asked = [r[1] for r in service.requests() if r[1] != "/nic/update"]
            # The list first; a page that fails is dropped and the other one asked.
            check(asked in (["/list", "/addr"], ["/list", "/gone", "/addr"]), f"requests: {service.requests()}")
            # The detected address goes on to the dynamic-DNS updater.
            check(wait_for(lambda: any(r[1] == "/nic/update" for r in service.requests())),
                  f"no update: {service.requests()}")
            update = [r for r in service.requests() if r[1] == "/nic/update"][0]
            check(update[2].endswith("&hostname=home.example&myip=" + WAN), f"update: {update}")
            kind, fields = admin.ask("GET_DYNAMIC_DNS_PARAMETERS",
                                     declared("GET_DYNAMIC_DNS_PARAMETERS", dynamicDNSDomainName="home.example"))
            check(f">Your IP is initially set to {WAN}" in fields.get("dynDNSStatus", ""), f"status lines: {fields}")
        check(engine.stop() == 0, "exit code")
    section = read_ini(os.path.join(data, "Ky.ini"))["ServerData"]
    check(section.get("IPGetterServiceURL") == url, f"service URL not kept: {section}")
    if not (public and not isolated):
        check(section.get("IPGetterURLList") == f"http://127.0.0.1:{service.port}/addr" or
              section.get("IPGetterURLList", "").count("127.0.0.1") == 2, f"list not kept: {section}")

finish()
