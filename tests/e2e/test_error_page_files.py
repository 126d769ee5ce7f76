"""An error page is a file that anyone may read and none of the engine's
own, on both proxies. SET_RPROXY_ERROR_PAGES and SET_CPROXY_ERROR_PAGES
answer "false" for /proc/self/environ, a /sys file, a device, a folder, a
file over 1 MiB, the administration's private key, /etc/shadow, a file
whose mode keeps others out or that lies in a folder that keeps them out, a
link or another name (hard link) of one of the engine's certificates, and a
file under its log folder; the page set before is still what anonymous
clients get with a 404. A page file in the data folder (0700) works. A page
that turns into such a file after it was set is not served: the client gets
the built-in page. A path that names no file is taken: the built-in page
goes out until the file is made, then the file does. A file that a command
makes one of the engine's own (a new access log, the site's new
certificate) is refused from then on.

A site's 404 page that grows to 64 MiB after it was set is not read for
each of six clients at once: the engine's peak memory stays far below one
copy of it, and the clients get the built-in page.

The form page of an HTML-form login rule (AUTH_HTML_FORM) is judged alike
when it is set and when it is sent."""
import os
import shutil
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import Admin, TempFolder, check, declared, finish, need_tools  # noqa: E402
import cp_setup  # noqa: E402
import rp_setup  # noqa: E402

need_tools("curl", "xmllint")

OWN_PAGE = b"<p>our own page</p>"
KERNEL_AND_KINDS = ["/proc/self/environ", "/sys/kernel/mm/transparent_hugepage/enabled", "/dev/zero", "/etc"]
MIB = 1024 * 1024


def site_404(site):
    head, body = rp_setup.head_and_body(site["http"], "/", host="dead.test")
    return head.split("\r\n")[0], body


def proxy_404(proxy):
    code, out = cp_setup.curl(proxy["proxy"], f"http://127.0.0.1:{proxy['dead']}/")
    head, body = cp_setup.parts(out)
    return head.split("\r\n")[0], body


def write(path, data, mode):
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


def refused_pages(pages, data, certificates):
    """The pages no command may set, each made here: (name, path)."""
    private = os.path.join(pages, "private")
    os.makedirs(private, exist_ok=True)
    os.chmod(private, 0o700)
    write(os.path.join(private, "in-a-closed-folder.htm"), OWN_PAGE, 0o644)
    write(os.path.join(pages, "closed.htm"), OWN_PAGE, 0o600)
    logs = os.path.join(data, "logs")
    os.makedirs(logs, exist_ok=True)
    os.chmod(logs, 0o755)
    write(os.path.join(logs, "in-the-log-folder.htm"), OWN_PAGE, 0o644)
    large = os.path.join(pages, "large.htm")
    write(large, OWN_PAGE, 0o644)
    os.truncate(large, MIB + 1)
    table = [(bad, bad) for bad in KERNEL_AND_KINDS] + [
        ("the administration's private key", os.path.join(data, "KyAdmin.key")),
        ("the host's password hashes", "/etc/shadow"),
        ("Ky.ini", os.path.join(data, "Ky.ini")),
        ("a file others may not read", os.path.join(pages, "closed.htm")),
        ("a file in a folder closed to others", os.path.join(private, "in-a-closed-folder.htm")),
        ("a file under the log folder", os.path.join(logs, "in-the-log-folder.htm")),
        ("a file over 1 MiB", large),
    ]
    for n, certificate in enumerate(certificates):
        # Certificates are readable by anyone; they are the engine's still.
        os.chmod(certificate, 0o644)
        hard, soft = os.path.join(pages, f"hard{n}.htm"), os.path.join(pages, f"soft{n}.htm")
        os.link(certificate, hard)
        os.symlink(certificate, soft)
        table += [(f"another name of {certificate}", hard), (f"a link to {certificate}", soft)]
    return table


def log_settings(word, fields, path):
    """`word` (a SET_*_LOG_SETTINGS) with `fields`, naming `path` the access
    log of the engine's format."""
    return word, {**fields, "fileLogsEnabled": "1", "screenLogsEnabled": "0", "logFormat": "1",
                  "logRotationDay": "0", "logRotationHour": "0", "logFile": path}


def new_site_files(site):
    """For a folder of pages: the commands that make files made there the
    site's own, [(what, word, fields, the file)]."""
    def make(pages):
        log = os.path.join(pages, "rule.log")
        write(log, b"", 0o644)
        crt, key = os.path.join(pages, "copy.crt"), os.path.join(pages, "copy.key")
        for source, copy, mode in ((os.path.join(site["data"], "site.crt"), crt, 0o644),
                                   (os.path.join(site["data"], "site.key"), key, 0o600)):
            shutil.copyfile(source, copy)
            os.chmod(copy, mode)
        return [("a rule's new access log",
                 *log_settings("SET_RPROXY_LOG_SETTINGS", {"serverName": "rp", "domainName": "*://Default"}, log),
                 log),
                ("the site's new certificate", "SET_ENCRYPTION_SETTINGS",
                 {"serverName": "rp", "certFile": crt, "privateKey": key, "acceptedHosts": "localhost"}, crt)]
    return make


def new_instance_files(pages):
    log = os.path.join(pages, "instance.log")
    write(log, b"", 0o644)
    return [("the instance's new access log", *log_settings("SET_CPROXY_LOG_SETTINGS", {"serverName": "cp"}, log),
             log)]


def check_pages(name, info, word, fields, get_404, certificates, new_own_files):
    admin = Admin(info["admin"][0])
    data = info["data"]
    with TempFolder() as pages:
        os.chmod(pages, 0o755)
        page = os.path.join(pages, "404.htm")
        write(page, OWN_PAGE, 0o644)

        def set_page(path):
            return admin.ask(word, declared(word, **fields, Error404Page=path))

        # A page in the data folder, which keeps others out by design.
        in_data = os.path.join(data, "404-in-data.htm")
        write(in_data, b"<p>kept with the settings</p>", 0o644)
        kind, answer = set_page(in_data)
        check(answer == {"result": "true"}, f"{name}: a page in the data folder: {kind} {answer}")
        status, body = get_404(info)
        check(" 404 " in status and body == b"<p>kept with the settings</p>", f"{name}: {status} {body[:80]!r}")

        kind, answer = set_page(page)
        check(answer == {"result": "true"}, f"{name}: a page file: {kind} {answer}")
        status, body = get_404(info)
        check(" 404 " in status and body == OWN_PAGE, f"{name}: the page set: {status} {body[:80]!r}")
        for what, bad in refused_pages(pages, data, certificates):
            kind, answer = set_page(bad)
            check(answer == {"result": "false"}, f"{name}: {what}: {kind} {answer}")
            status, body = get_404(info)
            check(" 404 " in status and body == OWN_PAGE, f"{name}: after {what}: {status} {body[:80]!r}")
        kind, answer = admin.ask(word.replace("SET_", "GET_"), [("serverName", fields["serverName"])] +
                                 ([("domainName", "")] if "domainName" in fields else []))
        check(answer.get("Error404Page") == page, f"{name}: the stored page: {answer}")

        # The page set turns into what may not be shown: the built-in page
        # goes out instead.
        key = os.path.join(data, "KyAdmin.key")
        for what, target, mode in (("a file others may not read", None, 0o600),
                                   ("a link to the private key", key, None),
                                   ("a link to a certificate", certificates[0], None)):
            os.unlink(page)
            if target:
                os.symlink(target, page)
            else:
                write(page, OWN_PAGE, mode)
            status, body = get_404(info)
            check(" 404 " in status and b"</HTML>" in body and OWN_PAGE not in body and b"-----BEGIN" not in body,
                  f"{name}: {what}: {status} {body[:200]!r}")

        # A page still to be made: taken, and the built-in page goes out
        # until it is there.
        later = os.path.join(pages, "later", "404.htm")
        kind, answer = set_page(later)
        check(answer == {"result": "true"}, f"{name}: a missing file: {kind} {answer}")
        status, body = get_404(info)
        check(" 404 " in status and b"</HTML>" in body, f"{name}: while missing: {status} {body[:200]!r}")
        os.makedirs(os.path.dirname(later), mode=0o755)
        write(later, b"<p>made later</p>", 0o644)
        status, body = get_404(info)
        check(" 404 " in status and body == b"<p>made later</p>", f"{name}: once made: {status} {body[:80]!r}")

        # Files others may read, which a command makes the engine's own.
        for what, command, command_fields, own in new_own_files(pages):
            kind, answer = admin.ask(command, declared(command, **command_fields))
            check(answer == {"result": "true"}, f"{name}: {command}: {kind} {answer}")
            kind, answer = set_page(own)
            check(answer == {"result": "false"}, f"{name}: {what}: {kind} {answer}")



def peak_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))


def check_large_page_memory(site):
    """Six clients at once ask for a missing page whose page file grew to
    64 MiB after it was set."""
    admin = Admin(site["admin"][0])
    pid = site["engine"].proc.pid
    with TempFolder() as pages:
        os.chmod(pages, 0o755)
        page = os.path.join(pages, "404.htm")
        write(page, OWN_PAGE, 0o644)
        kind, answer = admin.ask("SET_RPROXY_ERROR_PAGES", declared("SET_RPROXY_ERROR_PAGES", serverName="rp",
                                                                     Error404Page=page))
        check(answer == {"result": "true"}, f"a small page: {kind} {answer}")
        before = peak_kib(pid)
        os.truncate(page, 64 * MIB)
        status, body = site_404(site)
        check(" 404 " in status and b"</HTML>" in body and len(body) < 4096,
              f"a page grown to 64 MiB: {status} {len(body)} bytes")
        results = []

        def ask():
            done = subprocess.run(["curl", "-s", "--max-time", "30", "-o", "/dev/null",
                                   "-w", "%{http_code} %{size_download}", "-H", "Host: dead.test",
                                   f"http://127.0.0.1:{site['http']}/"], capture_output=True, text=True)
            results.append(done.stdout)

        clients = [threading.Thread(target=ask) for _ in range(6)]
        for client in clients:
            client.start()
        for client in clients:
            client.join()
        grown = peak_kib(pid) - before
        print(f"six clients, a 64 MiB page file: peak memory grew by {grown / 1024:.1f} MiB", flush=True)
        check(grown < 32 * 1024, f"peak memory grew by {grown} KiB")
        check(all(r.startswith("404 ") and int(r.split()[1]) < 4096 for r in results), f"answers: {results}")


def check_form_page(site):
    """AUTH_HTML_FORM takes a page file or a path that names no file, and
    refuses what may not be shown; the client gets the form set, or the
    built-in form while the file is missing or may not be shown."""
    admin = Admin(site["admin"][0])
    data = site["data"]

    def set_form(path):
        return admin.ask("AUTH_HTML_FORM", declared("AUTH_HTML_FORM", serverName="rp", URL="http://form.test/",
                                                     authHTMLForm=path))

    def form():
        return rp_setup.head_and_body(site["http"], "/", host="form.test")

    with TempFolder() as pages:
        os.chmod(pages, 0o755)
        page = os.path.join(pages, "form.htm")
        kind, answer = set_form(page)
        check(answer == {"result": "true"}, f"a missing form page: {kind} {answer}")
        head, body = form()
        check(head.startswith("HTTP/1.1 200 ") and b"HTMLAuthLogin.do" in body, f"while missing: {head} {body[:200]!r}")
        write(page, b"<p>our form</p>", 0o644)
        head, body = form()
        check(head.startswith("HTTP/1.1 200 ") and body == b"<p>our form</p>", f"once made: {head} {body[:80]!r}")
        closed, large = os.path.join(pages, "closed.htm"), os.path.join(pages, "large.htm")
        write(closed, b"<p>closed</p>", 0o600)
        write(large, b"<p>large</p>", 0o644)
        os.truncate(large, MIB + 1)
        for what, bad in (("a file others may not read", closed), ("a file over 1 MiB", large),
                          ("the administration's private key", os.path.join(data, "KyAdmin.key")),
                          ("a process's environment", "/proc/self/environ")):
            kind, answer = set_form(bad)
            check(answer == {"result": "false"}, f"form page, {what}: {kind} {answer}")
            head, body = form()
            check(body == b"<p>our form</p>", f"form page after {what}: {head} {body[:80]!r}")
        kind, answer = admin.ask("GET_URL_DATA", declared("GET_URL_DATA", serverName="rp", URL="http://form.test/"))
        check(answer.get("authHTMLForm") == page, f"the stored form page: {answer}")
        os.truncate(page, MIB + 1)
        head, body = form()
        check(head.startswith("HTTP/1.1 200 ") and b"HTMLAuthLogin.do" in body and len(body) < 4096,
              f"a form page grown over 1 MiB: {head} {len(body)} bytes")


with rp_setup.reverse_proxy_site([("http://dead.test/", "TargetServers={dead}\n"),
                                  ("http://form.test/", "TargetServers={one}\nAuthType=5\n")]) as site:
    # The site's own TLS certificate (named in its settings) and the
    # administration's.
    check_pages("site", site, "SET_RPROXY_ERROR_PAGES", {"serverName": "rp", "domainName": ""}, site_404,
                [os.path.join(site["data"], "site.crt"), os.path.join(site["data"], "KyAdmin.crt")],
                new_site_files(site))
    check_form_page(site)
    check_large_page_memory(site)

with cp_setup.content_proxy() as proxy:
    check_pages("content proxy", proxy, "SET_CPROXY_ERROR_PAGES", {"serverName": "cp"}, proxy_404,
                [os.path.join(proxy["data"], "KyAdmin.crt")], new_instance_files)

finish()
