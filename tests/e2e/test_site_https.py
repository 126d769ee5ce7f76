"""A site's HTTPS listener relays with Front-End-Https and resumes TLS
sessions."""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish  # noqa: E402
from rp_setup import curl, reverse_proxy_site  # noqa: E402

with reverse_proxy_site() as site:
    code, out = curl(f"https://127.0.0.1:{site['https']}/echo", timeout=20)
    echo = json.loads(out) if out.startswith(b"{") else {}
    check("Front-End-Https: on" in echo.get("headers", []), f"HTTPS: {code} {out[:300]!r}")
    done = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{site['https']}", "-reconnect",
                           "-tls1_2"], input=b"", capture_output=True, timeout=30)
    check(done.stdout.count(b"Reused, TLSv1.2") >= 4, f"TLS session reuse: {done.stdout[-600:]!r}")

finish()
