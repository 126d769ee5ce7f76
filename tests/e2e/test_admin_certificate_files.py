"""Certificate, key and request files made by the administration commands
never write over anything but a PEM file of the same kind, nor over the
engine's own files, nor through a symbolic link: the command answers
"false", logs why, and every file stays as it was. A certificate and key
made again over their own former files replace them whole."""
import hashlib
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import Admin, Engine, TempFolder, check, declared, finish, need_tools, prepare_folder  # noqa: E402

need_tools("curl", "xmllint", "openssl")


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


with TempFolder() as tmp:
    data = os.path.join(tmp, "data")
    http_port, _ = prepare_folder(data)
    outside = os.path.join(tmp, "root-only")
    with open(outside, "w") as f:
        f.write("root only\n")
    os.chmod(outside, 0o600)
    # Another listener's settings, as a content proxy "cp" keeps them.
    listener_ini = os.path.join(data, "Ky - cp - 1.ini")
    with open(listener_ini, "wb") as f:
        f.write(b"[CProxyServerData]\r\nUserSetHTTPServerIP=127.0.0.1\r\n")
    os.symlink(outside, os.path.join(data, "link.crt"))

    with Engine("--data-dir", data) as engine:
        check(engine.wait_running(), f"engine did not start: {engine.stderr()}")
        admin = Admin(http_port)
        subject = {"commonName": "localhost", "keySize": "2048"}
        admin_key = os.path.join(data, "KyAdmin.key")
        watched = [outside, listener_ini, admin_key, os.path.join(data, "KyAdmin.crt")]
        before = {path: digest(path) for path in watched}
        refusals = [
            ("the request's key over a listener's settings", "CREATE_CSR",
             dict(serverName="Default", privateKey="Ky - cp - 1.ini", certFile="new.csr")),
            ("a certificate through a link", "CREATE_CERTIFICATE",
             dict(serverName="Default", certFile="link.crt", privateKey="new.key", assignCertToServer="false")),
            ("a certificate over a root-only file", "CREATE_ADMIN_CERTIFICATE",
             dict(certFile=outside, privateKey="new.key", assignCertToServer="false")),
            ("a key over the administration server's own", "CREATE_ADMIN_CERTIFICATE",
             dict(certFile="new.crt", privateKey=admin_key, assignCertToServer="false")),
        ]
        for what, word, fields in refusals:
            kind, answer = admin.ask(word, declared(word, **subject, **fields))
            check(answer.get("result") == "false" and answer.get("errorMessage"), f"{what}: {kind} {answer}")
        after = {path: digest(path) for path in watched}
        check(after == before, f"files written over: {[p for p in watched if after[p] != before[p]]}")
        check(os.path.islink(os.path.join(data, "link.crt")), "the link was replaced")
        left = sorted(n for n in os.listdir(data) if n.startswith("new") or ".tmp" in n or ".old" in n)
        check(left == [], f"files left by refused commands: {left}")
        check(engine.stderr().count("KyEngine: no certificate files were written: ") == len(refusals),
              f"refusals logged: {engine.stderr()}")

        # Made, then made again over its own two files: both replaced, the
        # key private, the pair matching.
        fields = declared("CREATE_CERTIFICATE", serverName="Default", certFile="site.crt", privateKey="site.key",
                          assignCertToServer="false", **subject)
        pairs = []
        for attempt in range(2):
            kind, answer = admin.ask("CREATE_CERTIFICATE", fields)
            check(answer.get("result") == "true", f"certificate {attempt}: {kind} {answer}")
            crt, key = os.path.join(data, "site.crt"), os.path.join(data, "site.key")
            pairs.append((digest(crt), digest(key)))
            modulus = [subprocess.run(["openssl", tool, "-noout", "-modulus", "-in", path], capture_output=True,
                                      text=True).stdout for tool, path in (("x509", crt), ("rsa", key))]
            check(modulus[0] and modulus[0] == modulus[1], f"certificate {attempt} does not match its key")
            check(os.stat(key).st_mode & 0o777 == 0o600, f"key mode {os.stat(key).st_mode & 0o777:o}")
        check(len(pairs) == 2 and pairs[0][0] != pairs[1][0] and pairs[0][1] != pairs[1][1],
              "the second certificate did not replace the first")
        check(engine.stop() == 0, "exit code")

finish()
