"""The administration listeners of the real engine: HTTPS out of the box with
a certificate of its own, CREATE_ADMIN_CERTIFICATE seen by openssl s_client,
and CHANGE_ADMIN_SETTINGS moving the listeners after the answer, or leaving
one where it is when its new port is taken; a missing pair made anew at the
next start."""
import os
import socket
import stat
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import (Admin, Engine, TempFolder, check, finish, free_port, need_tools,  # noqa: E402
                       port_answers, prepare_folder, read_ini, wait_for)

need_tools("curl", "xmllint", "openssl")


def server_subject(port, host="127.0.0.1"):
    """The subject of the certificate the listener shows, by s_client."""
    shown = subprocess.run(["openssl", "s_client", "-connect", f"{host}:{port}", "-showcerts"],
                           input=b"", capture_output=True, timeout=20).stdout
    subject = subprocess.run(["openssl", "x509", "-noout", "-subject", "-nameopt", "oneline"], input=shown,
                             capture_output=True, timeout=20)
    return subject.stdout.decode().strip()


with TempFolder() as tmp:
    data = os.path.join(tmp, "data")
    http_port, https_port = prepare_folder(data)
    with Engine("--data-dir", data) as engine:
        check(engine.wait_running(), f"engine did not start: {engine.stderr()}")
        http = Admin(http_port)
        https = Admin(https_port, scheme="https")

        # HTTPS works from the first start, with a certificate made for it.
        subject = server_subject(https_port)
        check("CN = localhost" in subject, f"first certificate: {subject!r}")
        kind, fields = https.ask("CHECK_CONNECTION")
        check(fields == {"result": "true"}, f"CHECK_CONNECTION over HTTPS: {kind} {fields}")
        kind, fields = http.ask("GET_ADMIN_ENCRYPTION_SETTINGS")
        check(fields.get("certFile") == "KyAdmin.crt" and fields.get("privateKey") == "KyAdmin.key",
              f"first certificate settings: {fields}")
        key_mode = stat.S_IMODE(os.stat(os.path.join(data, "KyAdmin.key")).st_mode)
        check(key_mode == 0o600, f"first key mode {oct(key_mode)}")

        # A certificate made but not assigned changes nothing.
        cert_fields = [("commonName", "admin.test"), ("countryCode", "DE"), ("state", "Berlin"),
                       ("city", "Berlin"), ("contactEmail", "admin@admin.test"), ("keySize", "1024"),
                       ("organization", "Ky Tests"), ("organizationUnit", "E2E")]
        kind, fields = http.ask("CREATE_ADMIN_CERTIFICATE", cert_fields + [
            ("assignCertToServer", "false"), ("certFile", "spare.crt"), ("privateKey", "spare.key")])
        check(fields == {"result": "true", "errorMessage": ""}, f"unassigned certificate: {kind} {fields}")
        check(os.path.isfile(os.path.join(data, "spare.crt")), "spare.crt missing")
        kind, fields = http.ask("GET_ADMIN_ENCRYPTION_SETTINGS")
        check(fields.get("certFile") == "KyAdmin.crt", f"settings after an unassigned certificate: {fields}")

        # Assigned: the HTTPS listener restarts with it after the answer.
        kind, fields = http.ask("CREATE_ADMIN_CERTIFICATE", cert_fields + [
            ("assignCertToServer", "true"), ("certFile", "made.crt"), ("privateKey", "made.key")])
        check(fields == {"result": "true", "errorMessage": ""}, f"assigned certificate: {kind} {fields}")
        check(wait_for(lambda: "CN = admin.test" in server_subject(https_port)),
              f"new certificate not served: {server_subject(https_port)!r}")
        subject = server_subject(https_port)
        for part in ("C = DE", "ST = Berlin", "L = Berlin", "O = Ky Tests", "OU = E2E", "admin@admin.test"):
            check(part in subject, f"subject lacks {part}: {subject!r}")
        bits = subprocess.run(["openssl", "x509", "-in", os.path.join(data, "made.crt"), "-noout", "-text"],
                              capture_output=True, timeout=20).stdout.decode()
        check("2048 bit" in bits, "a 1024-bit request did not give 2048 bits")
        section = read_ini(os.path.join(data, "Ky.ini")).get("AdminServer", {})
        check(section.get("CertFile") == "made.crt", f"assigned certificate not saved: {section}")

        # A failure comes back as the answer's error text.
        kind, fields = http.ask("CREATE_ADMIN_CERTIFICATE", cert_fields + [
            ("assignCertToServer", "true"), ("certFile", "/nonexistent/dir/x.crt"), ("privateKey", "ok.key")])
        check(fields.get("result") == "false" and "/nonexistent/dir/x.crt" in fields.get("errorMessage", ""),
              f"failed certificate: {fields}")

        # Move both listeners: the answer comes on the old port.
        new_http, new_https = free_port(), free_port()
        kind, fields = http.ask("CHANGE_ADMIN_SETTINGS", [("ip", "127.0.0.2"), ("listeningPort", str(new_http)),
                                                          ("secureServerPort", str(new_https))])
        check(fields == {"result": "true"}, f"CHANGE_ADMIN_SETTINGS: {kind} {fields}")
        moved = Admin(new_http, host="127.0.0.2")
        check(wait_for(lambda: moved.ask("CHECK_CONNECTION")[1].get("result") == "true"),
              "HTTP listener did not move")
        check(not port_answers(http_port), "old HTTP port still listens")
        check(not port_answers(https_port), "old HTTPS port still listens")
        check(Admin(new_https, host="127.0.0.2", scheme="https").ask("CHECK_CONNECTION")[1].get("result") == "true",
              "HTTPS listener did not move")
        kind, fields = moved.ask("INITIALIZE")
        check((fields.get("adminServerIP"), fields.get("adminServerPort"), fields.get("adminServerSecurePort")) ==
              ("127.0.0.2", str(new_http), str(new_https)), f"INITIALIZE after the move: {fields}")
        section = read_ini(os.path.join(data, "Ky.ini")).get("AdminServer", {})
        check((section.get("IP"), section.get("Port"), section.get("SecurePort")) ==
              ("127.0.0.2", str(new_http), str(new_https)), f"Ky.ini after the move: {section}")

        # A taken port: that listener stays where it is, the other moves.
        with socket.socket() as holder:
            holder.bind(("127.0.0.2", 0))
            holder.listen(1)
            taken = holder.getsockname()[1]
            third_https = free_port()
            kind, fields = moved.ask("CHANGE_ADMIN_SETTINGS", [("ip", "127.0.0.2"), ("listeningPort", str(taken)),
                                                               ("secureServerPort", str(third_https))])
            check(fields == {"result": "true"}, f"CHANGE_ADMIN_SETTINGS to a taken port: {kind} {fields}")
            check(wait_for(lambda: port_answers(third_https, "127.0.0.2")), "HTTPS did not move")
            check(moved.ask("CHECK_CONNECTION")[1].get("result") == "true", "HTTP left its old port")
            check(wait_for(lambda: "stays on 127.0.0.2 port " + str(new_http) in engine.stderr()),
                  f"no fallback line: {engine.stderr()}")
            kind, fields = moved.ask("INITIALIZE")
            check((fields.get("adminServerPort"), fields.get("adminServerSecurePort")) ==
                  (str(new_http), str(third_https)), f"INITIALIZE after the fallback: {fields}")
        check(engine.stop() == 0, "exit code")
    section = read_ini(os.path.join(data, "Ky.ini")).get("AdminServer", {})
    check((section.get("Port"), section.get("SecurePort")) == (str(new_http), str(third_https)),
          f"Ky.ini after the fallback: {section}")

    # The assigned pair and the first one deleted: the next start makes a
    # new pair as at first start, and HTTPS administration works again.
    for name in ("made.crt", "made.key", "KyAdmin.crt", "KyAdmin.key"):
        os.remove(os.path.join(data, name))
    with Engine("--data-dir", data) as engine:
        check(engine.wait_running(), f"engine did not start: {engine.stderr()}")
        check("made.crt or its key is missing" in engine.stderr(), f"no line on the missing pair: {engine.stderr()}")
        subject = server_subject(third_https, "127.0.0.2")
        check("CN = localhost" in subject, f"certificate made anew: {subject!r}")
        kind, fields = Admin(third_https, host="127.0.0.2", scheme="https").ask("CHECK_CONNECTION")
        check(fields == {"result": "true"}, f"CHECK_CONNECTION over HTTPS after the new pair: {kind} {fields}")
        check(engine.stop() == 0, "exit code")
    section = read_ini(os.path.join(data, "Ky.ini")).get("AdminServer", {})
    check((section.get("CertFile"), section.get("PrivateKey")) == ("KyAdmin.crt", "KyAdmin.key"),
          f"Ky.ini after the new pair: {section}")

finish()
