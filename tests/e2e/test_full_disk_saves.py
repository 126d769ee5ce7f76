"""A save that fails is a failed command. The engine's data folder lies on a
small tmpfs (in a mount namespace of the scenario's own); once the engine
runs, a file fills the tmpfs. Every command that must save then answers
that it failed ("false", or the warning where its answer has no result),
the running engine keeps the old values (the engine's own, a site's and a
content proxy's), the failure is logged with the file and the error, and
no temporary file is left. With room again, a later save stores none of
the refused changes, and after a restart the old password and values are
the ones in force."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from full_disk import enter_private_tmpfs, fill  # noqa: E402
from kyharness import (ADMIN_PASSWORD, Admin, Engine, check, declared, finish, free_port,  # noqa: E402
                       make_certificate, need_tools, port_answers, prepare_folder, read_ini)

need_tools("curl", "xmllint", "openssl", "unshare", "mount")

WARNING = ("WARNING_TYPE", {"warningMessage": "Authentication Error!"})
NEW_PASSWORD = "refused new secret"


def leftovers(folder):
    return [name for name in os.listdir(folder) if ".tmp" in name]


tmpfs = enter_private_tmpfs("4m")
with_room = os.path.join(tmpfs, "certificate")
os.makedirs(with_room)
certificate = make_certificate(with_room)
data = os.path.join(tmpfs, "data")
# A site and a content proxy whose listeners do not run: only their
# settings are changed.
LISTENERS = b"[Web Listeners]\r\nCount=1\r\n0=rp\r\n[Content Web Listeners]\r\nCount=1\r\n0=cp\r\n"
http_port, _ = prepare_folder(data, extra=LISTENERS, certificate=certificate)
for name, text in (("Ky - rp - 1.ini", b"[ServerData]\r\nRunWebServerNextTime=0\r\nRunSecureWebServerNextTime=0\r\n"),
                   ("Ky - cp - 1.ini", b"[CProxyServerData]\r\nRunWebServerNextTime=0\r\n")):
    with open(os.path.join(data, name), "wb") as f:
        f.write(text)
ky_ini = os.path.join(data, "Ky.ini")
admin = Admin(http_port)


def ask(word, login=None, **values):
    return admin.ask(word, declared(word, **values), password=login)


PROXY_BEFORE = {"proxyEnabled": "false", "ip": "", "port": "", "username": "", "password": ""}

with Engine("--data-dir", data) as engine:
    check(engine.wait_running(), "engine started: " + engine.stderr())
    check(ask("ADD_DYN_DNS_DOMAIN", dynamicDNSDomainName="kept.example") == ("ADD_DYN_DNS_DOMAIN", {"result": "true"}),
          "a domain is added while there is room")
    hash_before = read_ini(ky_ini)["AdminServer"].get("PasswordHash", "")
    check(hash_before != "", "the password is stored as a hash")
    ini_before = open(ky_ini, "rb").read()
    # What a site's and a content proxy's read-backs answer before the
    # refused changes; the same after them.
    READ_BACK_VALUES = {"GET_URL_LIST": {"serverName": "rp"},
                        "GET_BANDWIDTH_LIMIT": {"serverName": "rp", "URL": "*://Default"},
                        "GET_CPROXY_IP_FIREWALL_MODE_DATA": {"serverName": "cp"}}
    READ_BACKS = {word: ask(word, **values) for word, values in READ_BACK_VALUES.items()}
    check(all(kind == word for word, (kind, _) in READ_BACKS.items()), f"the read-backs answer: {READ_BACKS}")

    def unchanged(word):
        return lambda: ask(word, **READ_BACK_VALUES[word]) == READ_BACKS[word]

    listener_files = {name: open(os.path.join(data, name), "rb").read() for name in ("Ky - rp - 1.ini", "Ky - cp - 1.ini")}

    fill(tmpfs)
    # Each command whose save fails, its failed answer, and what the running
    # engine must still hold afterwards.
    moved, moved_secure = free_port(), free_port()

    def admin_stays():
        time.sleep(1)  # a move would follow the answer at once
        return not port_answers(moved) and ask("CHECK_CONNECTION") == ("CHECK_CONNECTION", {"result": "true"})

    cases = [
        ("CHANGE_ADMIN_SETTINGS", {"ip": "127.0.0.1", "listeningPort": str(moved), "secureServerPort": str(moved_secure)},
         ("CHANGE_ADMIN_SETTINGS", {"result": "false"}), admin_stays),
        ("CHANGE_ADMIN_PASSWORD", {"adminPassword": NEW_PASSWORD}, ("CHANGE_ADMIN_PASSWORD", {"result": "false"}),
         lambda: ask("CHECK_CONNECTION", login=ADMIN_PASSWORD) == ("CHECK_CONNECTION", {"result": "true"})
         and ask("CHECK_CONNECTION", login=NEW_PASSWORD)[0] != "CHECK_CONNECTION"),
        ("ADD_DYN_DNS_DOMAIN", {"dynamicDNSDomainName": "refused.example"}, ("ADD_DYN_DNS_DOMAIN", {"result": "false"}),
         lambda: ask("GET_DYNAMIC_DNS_DOMAINS")[1].get("dynamicDNSDomainList") == "kept.example"),
        ("SET_HTTP_CLIENT_PROXY_DATA",
         {"proxyEnabled": "true", "ip": "127.0.0.1", "port": "3128", "username": "u", "password": "p"},
         ("SET_HTTP_CLIENT_PROXY_DATA", {"result": "false"}),
         lambda: ask("GET_HTTP_CLIENT_PROXY_DATA") == ("GET_HTTP_CLIENT_PROXY_DATA", PROXY_BEFORE)),
        ("SET_DYNAMIC_DNS_PARAMETERS",
         {"dynamicDNSDomainName": "kept.example", "userName": "someone", "password": "pw", "dynamicDNSType": "5",
          "autoDetectWANIP": "false", "manualDYNDNSEnabled": "192.0.2.1"},
         WARNING,
         lambda: ask("GET_DYNAMIC_DNS_PARAMETERS", dynamicDNSDomainName="kept.example")[1].get("userName") == ""),
        ("SET_CACHE_OPTIONS",
         {"cacheSize": "7", "cacheMaxObjectSize": "1", "diskCacheSize": "0", "diskCacheMaxObjectSize": "0",
          "diskCacheFolder": "/var/tmp/elsewhere", "overrideServerFrequency": "false"},
         ("SET_CACHE_OPTIONS", {"result": "false"}),
         lambda: ask("GET_CACHE_OPTIONS")[1].get("diskCacheFolder") != "/var/tmp/elsewhere"),
        ("ADD_RPROXY_DOMAIN", {"serverName": "rp", "domainName": "*://refused.example/"},
         ("ADD_RPROXY_DOMAIN", {"result": "false"}), unchanged("GET_URL_LIST")),
        ("SET_BANDWIDTH_LIMIT",
         {"serverName": "rp", "URL": "*://Default", "bandwidthLimit": "500", "connectionsPerIP": "3",
          "ulbwLimit": "0", "dlbwLimit": "0"},
         ("SET_BANDWIDTH_LIMIT", {"result": "false"}), unchanged("GET_BANDWIDTH_LIMIT")),
        ("SET_CPROXY_IP_FIREWALL_MODE_DATA", {"serverName": "cp", "filterMode": "1", "filterData": "127.0.0.9"},
         ("SET_CPROXY_IP_FIREWALL_MODE_DATA", {"result": "false"}), unchanged("GET_CPROXY_IP_FIREWALL_MODE_DATA")),
    ]
    for word, values, failed, still_old in cases:
        got = ask(word, **values)
        check(got == failed, f"{word} with the disk full answers {failed}, not {got}")
        check(still_old(), f"{word}: the running engine keeps the old values")
    check(ask("CHECK_CONNECTION") == ("CHECK_CONNECTION", {"result": "true"}),
          "a command that changes nothing still succeeds with the disk full")
    log = engine.stderr()
    check(ky_ini in log and "No space left on device" in log,
          "the failed saves are logged with the file and the error: " + log)
    check(open(ky_ini, "rb").read() == ini_before, "Ky.ini is as it was")
    for name, content in listener_files.items():
        check(open(os.path.join(data, name), "rb").read() == content, f"{name} is as it was")
    check(leftovers(data) == [], f"no temporary file is left: {leftovers(data)}")

    # Room again: the next save stores only what was accepted.
    os.unlink(os.path.join(tmpfs, "filler"))
    os.unlink(os.path.join(tmpfs, "filler2"))
    check(ask("ADD_DYN_DNS_DOMAIN", dynamicDNSDomainName="later.example") == ("ADD_DYN_DNS_DOMAIN", {"result": "true"}),
          "a domain is added once there is room again")
    check(engine.stop() == 0, "engine stops cleanly")

stored = read_ini(ky_ini)
check(stored["AdminServer"].get("PasswordHash") == hash_before, "the stored password is the old one")
check(stored["DynamicDNS"].get("DomainCount") == "2", f"two domains stored: {stored['DynamicDNS']}")
check("refused.example" not in open(ky_ini, "rb").read().decode("latin-1"), "the refused domain was never stored")
check(stored["ServerData"].get("ProxyIP", "") == "", "the refused outgoing proxy was never stored")
# The site and the content proxy saved all they hold when the engine
# stopped: none of the refused changes.
site_file = open(os.path.join(data, "Ky - rp - 1.ini"), "rb").read().decode("latin-1")
check("refused.example" not in site_file and "Bandwidth=500" not in site_file,
      "the site never stored a refused change: " + site_file)
check("127.0.0.9" not in open(os.path.join(data, "Ky - cp - 1.ini"), "rb").read().decode("latin-1"),
      "the content proxy never stored the refused client list")

with Engine("--data-dir", data) as engine:
    check(engine.wait_running(), "engine restarts: " + engine.stderr())
    check(ask("CHECK_CONNECTION") == ("CHECK_CONNECTION", {"result": "true"}), "the old password works after a restart")
    check(ask("CHECK_CONNECTION", login=NEW_PASSWORD)[0] != "CHECK_CONNECTION", "the refused one does not")
    check(ask("GET_DYNAMIC_DNS_DOMAINS")[1].get("dynamicDNSDomainList") == "kept.example,later.example",
          "the domains after a restart")
    check(ask("GET_HTTP_CLIENT_PROXY_DATA") == ("GET_HTTP_CLIENT_PROXY_DATA", PROXY_BEFORE),
          "the outgoing proxy after a restart")

finish()
