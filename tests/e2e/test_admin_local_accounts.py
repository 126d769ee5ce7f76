"""Who may administer an engine without a password: any local account can
connect over loopback, so only connections whose socket belongs to root or
to the engine's own account are served; another account (nobody, through
setpriv) gets the login error and changes nothing. `--set-admin-password`
sets a password from standard input, which then admits any account that
knows it; an empty input is refused, and `--clear-admin-password` removes
the password."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import (AS_NOBODY, ENGINE, Admin, Engine, TempFolder, check, declared, finish,  # noqa: E402
                       need_nobody, need_tools, prepare_folder, read_ini)

need_tools("curl", "xmllint")
need_nobody()

WRONG = "Authentication Error: wrong password!"
NOT_PRIVILEGED = ("administration login from 127.0.0.1 refused: no administration password is set, and only root "
                  "and the engine's own account are served without one")


def set_password(folder, password, line=True):
    """--set-admin-password with `password` as its standard input's first
    line (with `line` false: `password` is the whole input)."""
    done = subprocess.run([ENGINE, "--set-admin-password", "--data-dir", folder],
                          input=password + "\n" if line else password,
                          capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout + done.stderr


with TempFolder() as tmp:
    data = os.path.join(tmp, "data")
    http_port, _ = prepare_folder(data, password=None)
    # What the unprivileged account went for: a root-only file, and a
    # folder only root may list.
    secret = os.path.join(tmp, "secret")
    with open(secret, "w") as f:
        f.write("root only\n")
    os.chmod(secret, 0o600)
    key = os.path.join(tmp, "planted.key")
    os.chmod(tmp, 0o755)

    nobody = Admin(http_port, password="", prefix=AS_NOBODY)
    root = Admin(http_port, password="")
    with Engine("--data-dir", data) as engine:
        check(engine.wait_running(), f"engine did not start: {engine.stderr()}")
        attempts = [
            ("CHECK_CONNECTION", []),
            ("CREATE_ADMIN_CERTIFICATE", declared("CREATE_ADMIN_CERTIFICATE", commonName="x", keySize="2048",
                                                  certFile=secret, privateKey=key, assignCertToServer="false")),
            ("GET_FOLDER_LIST", declared("GET_FOLDER_LIST", path="/root", selectFile="false")),
        ]
        for word, fields in attempts:
            kind, answer = nobody.ask(word, fields)
            check(answer.get("errorMessage") == WRONG, f"{word} as nobody without a password: {kind} {answer}")
        check(open(secret).read() == "root only\n", "the root-only file was written over")
        check(not os.path.exists(key), "a key was written for nobody")
        check(engine.stderr().count(NOT_PRIVILEGED) == len(attempts), f"refusal lines: {engine.stderr()}")

        # Root on the same machine is served as before; a wrong password
        # from it is logged as one.
        kind, answer = root.ask("GET_FOLDER_LIST", declared("GET_FOLDER_LIST", path=tmp, selectFile="false"))
        check(answer.get("result") == "true" and data in answer.get("pathList", ""),
              f"root without a password: {kind} {answer}")
        kind, answer = root.ask("CHECK_CONNECTION", password="x")
        check(answer.get("errorMessage") == WRONG, f"root with a password where none is set: {kind} {answer}")
        check("administration login from 127.0.0.1 refused: wrong password" in engine.stderr(),
              f"the wrong password's reason: {engine.stderr()}")

        # The running engine holds the folder: the password waits for its stop.
        code, out = set_password(data, "desk pw")
        check(code == 1 and "stop it first" in out, f"--set-admin-password while running: {code} {out}")
        check(engine.stop() == 0, "exit code")
    check(read_ini(os.path.join(data, "Ky.ini"))["AdminServer"].get("PasswordHash") == "",
          "a password was stored while the engine ran")

    # The folder of a service that runs as its own account: the files the
    # command writes stay that account's.
    subprocess.run(["chown", "-R", "65534:65534", data], check=True)
    os.unlink(os.path.join(data, "KyEngine.lock"))  # as before the service's first start
    code, out = set_password(data, "desk pw")
    check(code == 0 and "password set" in out, f"--set-admin-password: {code} {out}")
    ky_ini = os.path.join(data, "Ky.ini")
    for name in ("Ky.ini", "KyEngine.lock"):
        st = os.stat(os.path.join(data, name))
        check((st.st_uid, st.st_mode & 0o777) == (65534, 0o600), f"{name}: uid {st.st_uid} mode {st.st_mode & 0o777:o}")
    section = read_ini(ky_ini).get("AdminServer", {})
    check(section.get("PasswordHash", "").startswith("pbkdf2-sha256$") and "Password" not in section
          and "desk pw" not in open(ky_ini, encoding="latin-1").read(), f"[AdminServer]: {section}")

    with Engine("--data-dir", data) as engine:
        check(engine.wait_running(), f"engine did not start: {engine.stderr()}")
        kind, answer = Admin(http_port, password="desk pw", prefix=AS_NOBODY).ask("CHECK_CONNECTION")
        check(answer == {"result": "true"}, f"nobody with the password: {kind} {answer}")
        for who, admin in (("nobody", nobody), ("root", root)):
            kind, answer = admin.ask("CHECK_CONNECTION")
            check(answer.get("errorMessage") == WRONG, f"{who} without the password once one is set: {answer}")
        check(engine.stderr().count("refused: wrong password") == 2, f"refusal lines: {engine.stderr()}")
        check(engine.stop() == 0, "exit code")

    # An empty line or a closed standard input (a script whose variable
    # was empty, a pipe from nothing) leaves the password as it is and says
    # how to remove it on purpose; --clear-admin-password does (Ky.ini is
    # root's now: the engine ran as root).
    stored = read_ini(ky_ini)["AdminServer"].get("PasswordHash")
    for name, stdin in (("an empty line", "\n"), ("a closed standard input", ""), ("a blank CR LF line", "\r\n")):
        code, out = set_password(data, stdin, line=False)
        check(code == 1 and "--clear-admin-password" in out and "removed" not in out,
              f"--set-admin-password with {name}: {code} {out}")
        check(read_ini(ky_ini)["AdminServer"].get("PasswordHash") == stored, f"{name} changed the password")
    done = subprocess.run([ENGINE, "--clear-admin-password", "--data-dir", data], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=60)
    check(done.returncode == 0 and "removed" in done.stdout, f"--clear-admin-password: {done.returncode} {done.stdout}"
          f"{done.stderr}")
    check(read_ini(ky_ini)["AdminServer"].get("PasswordHash", "x") == "", "the password was not removed")

finish()
