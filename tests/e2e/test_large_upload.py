"""Large request bodies stream through a site and a content proxy alike:
10 MB to a back end that reads slowly arrive whole while the engine's memory
stays flat, and 20 MB PUT arrive whole with their method."""
import hashlib
import json
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish, rss_kib  # noqa: E402
from listeners import both  # noqa: E402


with both() as listeners:
    for listener in listeners:
        folder = listener.setup["data"]

        # 10 MB to a slow reader: same hash, memory stays flat.
        big = os.urandom(10 * 1024 * 1024)
        with open(os.path.join(folder, "big.bin"), "wb") as f:
            f.write(big)
        pid = listener.engine.proc.pid
        before = rss_kib(pid)
        code, out = listener.curl("--data-binary", "@" + os.path.join(folder, "big.bin"),
                                  listener.url("/slowupload"), timeout=60)
        after = rss_kib(pid)
        echo = json.loads(out) if out.startswith(b"{") else {}
        check(echo.get("body_sha256") == hashlib.sha256(big).hexdigest(),
              f"{listener}: 10 MB upload: {code} {out[:200]!r}")
        check(after - before < 6 * 1024, f"{listener}: 10 MB upload grew the engine by {after - before} KiB")

        # 20 MB PUT.
        big = os.urandom(20 * 1024 * 1024)
        upload = os.path.join(folder, "upload.bin")
        with open(upload, "wb") as f:
            f.write(big)
        code, out = listener.curl("-X", "PUT", "-H", "Content-Type: application/octet-stream", "--data-binary",
                                  "@" + upload, listener.url("/echo"), timeout=60)
        answer = json.loads(out or b"{}")
        check(answer.get("request_line") == "PUT /echo HTTP/1.1" and answer.get("body_length") == len(big) and
              answer.get("body_sha256") == hashlib.sha256(big).hexdigest(),
              f"{listener}: 20 MB upload: {str(answer)[:200]}")

finish()
