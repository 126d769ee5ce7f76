"""Administration requests against the real engine with curl, answers read
with xmllint: the login, the reader's errors, INITIALIZE on an empty engine,
folder browsing, the HTTP rules of the listener, and the password change
that holds across a kill -9."""
import os
import signal
import stat
import sys

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import (ADMIN_PASSWORD, Admin, Engine, TempFolder, answer_fields, check, comma_text, curl,  # noqa: E402
                       finish, is_external, isolate_network, local_addresses, need_tools, prepare_folder, read_ini,
                       request_xml, scramble)

need_tools("curl", "xmllint")
# Alone with loopback the engine has no public address of its own to show.
public = [] if isolate_network() else [a for a in local_addresses() if is_external(a)]

EMPTY_ENGINE = b"[Web Listeners]\r\nCount=0\r\n[Content Web Listeners]\r\nCount=0\r\n"
WRONG = "Authentication Error: wrong password!"

with TempFolder() as tmp:
    data = os.path.join(tmp, "data")
    http_port, https_port = prepare_folder(data, extra=EMPTY_ENGINE)
    url = f"http://127.0.0.1:{http_port}/"
    admin = Admin(http_port)
    with Engine("--data-dir", data) as engine:
        check(engine.wait_running(), f"engine did not start: {engine.stderr()}")

        # The login.
        kind, fields = admin.ask("CHECK_CONNECTION")
        check((kind, fields) == ("CHECK_CONNECTION", {"result": "true"}), f"right password: {kind} {fields}")
        wrong_password = "not-the-password-xyz"
        kind, fields = admin.ask("CHECK_CONNECTION", password=wrong_password)
        check((kind, fields) == ("ERROR", {"errorMessage": WRONG}), f"wrong password: {kind} {fields}")
        kind, fields = admin.ask("check_connection")
        check(kind == "CHECK_CONNECTION", f"lower-case word: {kind}")

        # The reader's four errors, and a word that names no command.
        table = [
            ("empty body", b"", "Error While Reading from Request Stream"),
            ("type Request", request_xml("CHECK_CONNECTION", type_text="Request").encode(), "Error"),
            ("not XML", b"<message><type>request</type", "Parse Error in XML Request"),
            ("field missing", request_xml("GET_FOLDER_LIST", [("path", "/")]).encode(), "Parse Error in XML Request"),
            ("no such word", request_xml("NO_SUCH_COMMAND").encode(), "Undefined Command: "),
        ]
        for name, body, text in table:
            status, answer, _ = curl(url, body)
            kind, fields = answer_fields(answer)
            check(status == 200 and kind == "ERROR" and fields.get("errorMessage") == text,
                  f"{name}: {status} {kind} {fields}")

        # INITIALIZE on an engine without listeners and without an address
        # service: once the engine has looked, its own address when public,
        # else its LAN address with "WAN IP: -".
        kind, fields = admin.ask("INITIALIZE")
        want = {"rproxyServerNameList": "", "cproxyServerNameList": "", "engineVersion": "3.0.1R",
                "adminServerIP": "127.0.0.1", "adminServerPort": str(http_port),
                "adminServerSecurePort": str(https_port), "IPStatusString": fields.get("IPStatusString")}
        check((kind, fields) == ("INITIALIZE", want), f"INITIALIZE: {kind} {fields}")
        status_text = fields.get("IPStatusString", "")
        check(status_text in ["", *("Real IP : " + a for a in public[:1])]
              or (status_text.startswith("LAN IP: ") and status_text.endswith(", WAN IP: -")),
              f"INITIALIZE status text: {fields}")

        # Folder browsing on a fixture tree with awkward names.
        tree = os.path.join(tmp, "tree")
        names = ["plain", "with blank", "with,comma", 'with"quote']
        for name in names:
            os.makedirs(os.path.join(tree, name))
        for name in ("file one.txt", "b,c"):
            open(os.path.join(tree, name), "w").close()
        kind, fields = admin.ask("GET_FOLDER_LIST", [("path", tree), ("selectFile", "TRUE")])
        folders = comma_text(fields.get("pathList", ""))
        files = comma_text(fields.get("fileList", ""))
        check(fields.get("result") == "true", f"GET_FOLDER_LIST: {fields}")
        check(sorted(folders) == sorted(os.path.join(tree, n) for n in names), f"pathList {folders}")
        check(sorted(files) == sorted(os.path.join(tree, n) for n in ("file one.txt", "b,c")), f"fileList {files}")
        check(f'"{tree}/with blank"' in fields.get("pathList", "") and
              f'"{tree}/with""quote"' in fields.get("pathList", ""), f"quoting: {fields.get('pathList')}")
        kind, fields = admin.ask("GET_FOLDER_LIST", [("path", tree + "/plain"), ("selectFile", "false")])
        check(fields == {"result": "true", "pathList": "", "fileList": ""}, f"empty folder: {fields}")
        kind, fields = admin.ask("GET_FOLDER_LIST", [("path", tree + "/missing"), ("selectFile", "true")])
        check(fields.get("result") == "false", f"missing folder: {fields}")
        for path, result in ((tree, "true"), (tree + "/file one.txt", "false"), (tree + "/none", "false")):
            kind, fields = admin.ask("GET_FOLDER_LIST_NO_DEFAULT", [("path", path)])
            check(fields.get("result") == result, f"NO_DEFAULT {path}: {fields}")

        # HTTP rules of the listener.
        status, _, _ = curl(url)
        check(status == 403, f"GET: {status}")
        status, _, _ = curl(url, method="HEAD", extra=["-I"])
        check(status == 403, f"HEAD: {status}")
        status, _, _ = curl(url, b"x", method="PUT")
        check(status == 501, f"PUT: {status}")
        padding = 4194304 - len(request_xml("CHECK_CONNECTION"))
        exact = request_xml("CHECK_CONNECTION").replace("<data>", "<data>" + " " * padding).encode()
        check(len(exact) == 4194304, f"padded size {len(exact)}")
        status, answer, _ = curl(url, exact)
        check(status == 200 and b"<result>true</result>" in answer, f"4 MiB body: {status}")
        status, _, _ = curl(url, exact + b" ")
        check(status == 413, f"4 MiB + 1 body: {status}")
        status, answer, _ = curl(url, request_xml("CHECK_CONNECTION"), extra=["-H", "Transfer-Encoding: chunked"])
        check(status == 411, f"chunked body: {status}")
        status, _, _ = curl(url, request_xml("CHECK_CONNECTION"), extra=["-H", "X : y"])
        check(status == 400, f"whitespace before colon: {status}")

        # Two requests sent at once on one connection get two answers in order.
        import socket
        one = request_xml("CHECK_CONNECTION").encode()
        two = request_xml("NO_SUCH_COMMAND").encode()
        wire = b"".join(b"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: %d\r\n\r\n%s" % (len(b), b)
                        for b in (one, two))
        with socket.create_connection(("127.0.0.1", http_port), timeout=10) as s:
            s.sendall(wire)
            got = b""
            while got.count(b"</message>") < 2:
                chunk = s.recv(65536)
                if not chunk:
                    break
                got += chunk
        check(got.count(b"HTTP/1.1 200 OK") == 2 and got.index(b"<result>true") < got.index(b"Undefined Command"),
              f"pipelined requests: {got!r}")

        # Failures are logged with the peer, never with the password.
        log = engine.stderr()
        check("administration login from 127.0.0.1 refused: wrong password" in log, f"no failure line: {log}")
        check(wrong_password not in log and ADMIN_PASSWORD not in log, "a password reached the log")

        # Ky.ini: private, the password only as a salted hash.
        ini_path = os.path.join(data, "Ky.ini")
        mode = stat.S_IMODE(os.stat(ini_path).st_mode)
        check(mode == 0o600, f"Ky.ini mode {oct(mode)}")
        with open(ini_path, "rb") as f:
            raw = f.read()
        check(ADMIN_PASSWORD.encode() not in raw and scramble(ADMIN_PASSWORD) not in raw, "password in Ky.ini")
        section = read_ini(ini_path).get("AdminServer", {})
        check(section.get("PasswordHash", "").startswith("pbkdf2-sha256$") and "Password" not in section,
              f"[AdminServer] {section}")
        # The save rule wrote the global settings after CHECK_CONNECTION.
        check("ServerData" in read_ini(ini_path), "CHECK_CONNECTION did not save Ky.ini")

        # A new password: answered on the old one, the old one refused next.
        kind, fields = admin.ask("CHANGE_ADMIN_PASSWORD", [("adminPassword", "second pw")])
        check(fields == {"result": "true"}, f"CHANGE_ADMIN_PASSWORD: {kind} {fields}")
        kind, fields = admin.ask("CHECK_CONNECTION")
        check(fields.get("errorMessage") == WRONG, f"old password after change: {kind} {fields}")
        kind, fields = admin.ask("CHECK_CONNECTION", password="second pw")
        check(fields.get("result") == "true", f"new password: {kind} {fields}")

        # Killed without a chance to save: the new password holds all the same.
        engine.proc.send_signal(signal.SIGKILL)
        engine.wait()
    with open(os.path.join(data, "Ky.ini"), "rb") as f:
        raw = f.read()
    check(b"second pw" not in raw and scramble("second pw") not in raw, "new password in Ky.ini")
    with Engine("--data-dir", data) as engine:
        check(engine.wait_running(), f"restart after kill -9: {engine.stderr()}")
        kind, fields = admin.ask("CHECK_CONNECTION")
        check(fields.get("errorMessage") == WRONG, f"old password after restart: {kind} {fields}")
        kind, fields = admin.ask("CHECK_CONNECTION", password="second pw")
        check(fields.get("result") == "true", f"new password after restart: {kind} {fields}")
        check(engine.stop() == 0, "exit code")

finish()
