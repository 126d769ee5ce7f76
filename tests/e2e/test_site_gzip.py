"""A site compresses an answer with gzip when the client accepts it and the
type and size allow it."""
import gzip
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish  # noqa: E402
from rp_setup import head_and_body, reverse_proxy_site  # noqa: E402

with reverse_proxy_site() as site:
    port = site["http"]
    head, body = head_and_body(port, "/html?n=20000", ["-H", "Accept-Encoding: gzip"])
    check("Content-Encoding: gzip" in head, f"gzip head: {head}")
    plain_head, plain = head_and_body(port, "/html?n=20000")
    check("Content-Encoding" not in plain_head, "gzip without Accept-Encoding")
    try:
        check(gzip.decompress(body) == plain, "gzip body differs after gunzip")
    except OSError as e:
        check(False, f"gzip body: {e}")
    head, _ = head_and_body(port, "/html?n=100", ["-H", "Accept-Encoding: gzip"])
    check("Content-Encoding" not in head, f"small body compressed: {head}")

finish()
