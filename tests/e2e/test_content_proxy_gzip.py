"""Compression of relayed answers by a content proxy, through the code the
sites use: a typed answer is gzip-compressed when the client accepts gzip
(equal after gunzip, Vary, Content-Length of the compressed body), also
after the content filter passed it; not below the minimum size, not a 5xx
answer, not an answer already encoded, not an untyped one, not for a client
that does not accept gzip. Each level setting (1 to 13 and beyond) gives
its zlib level, and a SET without a maximum size takes the default 2 MiB."""
import gzip
import os
import random
import sys
import zlib

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import Admin, check, declared, finish, need_tools  # noqa: E402
from cp_setup import content_proxy, curl, parts  # noqa: E402
from pages_origin import start_pages_origin  # noqa: E402

need_tools("curl")

PAGE = b"<html><body>" + b"<p>Compress me, I repeat myself.</p>\n" * 600 + b"</body></html>"
SMALL = b"<p>tiny</p>"
PRE = gzip.compress(PAGE)
pages = {
    "/page": ("text/html", PAGE),
    "/plain": ("text/plain", PAGE, (), True),  # chunked
    "/small": ("text/html", SMALL),
    "/error": ("text/html", PAGE, (("Status", "503"),)),
    "/encoded": ("text/plain", PRE, (("Content-Encoding", "gzip"),)),
    "/binary": ("application/octet-stream", PAGE),
}
origin, origin_port = start_pages_origin(pages)

# The filter is on (its keyword is on no page): pages pass it, then compress.
with content_proxy(extra_settings="ContentFilterEnabled=1\nContentFilterKeywords=nowhere-to-be-found\n") as site:
    proxy = site["proxy"]
    # (path, compressed, what the client gets once decoded)
    for path, compressed, expected in [("/page", True, PAGE), ("/plain", True, PAGE), ("/small", False, SMALL),
                                       ("/error", False, PAGE), ("/encoded", False, PRE),
                                       ("/binary", False, PAGE)]:
        code, out = curl(proxy, "-H", "Accept-Encoding: gzip", f"http://127.0.0.1:{origin_port}{path}")
        head, body = parts(out)
        check(code == 0 and head.startswith("HTTP/1.1 "), f"{path}: {code} {head[:100]!r}")
        if compressed:
            check("\r\nContent-Encoding: gzip" in head and "\r\nVary: Accept-Encoding" in head,
                  f"{path}: not compressed: {head!r}")
            check(f"\r\nContent-Length: {len(body)}\r\n" in head and "Transfer-Encoding" not in head,
                  f"{path}: length: {head!r} ({len(body)} bytes)")
            try:
                check(gzip.decompress(body) == expected and len(body) < len(expected) // 4,
                      f"{path}: gunzip differs")
            except OSError as e:
                check(False, f"{path}: gzip body: {e}")
        else:
            check(body == expected, f"{path}: body changed ({len(body)} bytes): {head!r}")
            check(head.count("Content-Encoding") == (1 if path == "/encoded" else 0), f"{path}: compressed: {head!r}")

    code, out = curl(proxy, f"http://127.0.0.1:{origin_port}/page")
    head, body = parts(out)
    check("Content-Encoding" not in head and body == PAGE, f"without Accept-Encoding: {head!r}")


def deflated(level, data):
    packer = zlib.compressobj(level, zlib.DEFLATED, -15, 8)
    return packer.compress(data) + packer.flush()


# The level settings of a content proxy and the zlib level each gives (the
# standard lines' 8 included): the deflate stream inside the gzip answer is
# the one zlib makes at that level. Text whose stream differs by level.
words = ["".join(random.Random(i).choice("abcdefghij") for _ in range(2 + i % 6)) for i in range(300)]
pick = random.Random(7)
TEXT = " ".join(pick.choice(words) for _ in range(20000)).encode()
LEVELS = [(1, 1), (2, zlib.Z_DEFAULT_COMPRESSION), (3, 9), (4, 0), (8, 4), (13, 9), (20, 9)]
for setting, _ in LEVELS:
    pages[f"/level{setting}"] = (f"text/x-level{setting}", TEXT)
TYPES = "Compression Type Standard 2=0\nCompression Type Count=%d\n" % len(LEVELS) + "".join(
    f"Compression Type {i}=text/x-level{setting}*{setting}\n" for i, (setting, _) in enumerate(LEVELS))
with content_proxy(extra_settings=TYPES) as site:
    for setting, level in LEVELS:
        code, out = curl(site["proxy"], "-H", "Accept-Encoding: gzip", f"http://127.0.0.1:{origin_port}/level{setting}")
        head, body = parts(out)
        # Level 0 stores: its blocks' sizes are zlib's choice, their kind is not.
        same = (body[10:-8] == deflated(level, TEXT) if level != 0 else
                len(body) > 10 and (body[10] >> 1) & 3 == 0 and gzip.decompress(body) == TEXT)
        check("\r\nContent-Encoding: gzip" in head and same,
              f"level setting {setting}: not zlib's {level}: {head[:200]!r}, {len(body)} bytes")

    # Without a maximum size the instance takes its default, 2 MiB.
    admin = Admin(site["admin"][0])
    for word, fields in (("SET_CPROXY_COMPRESSION_TYPES", {"compressionExtensions": "text/html",
                                                           "compressionLevels": "6", "compressionMaxSize": "abc"}),
                         ("GET_CPROXY_COMPRESSION_TYPES", {})):
        _, answer = admin.ask(word, declared(word, serverName="cp", **fields))
    check(answer.get("compressionMaxSize") == "2048", f"the default maximum size: {answer}")

origin.shutdown()
finish()
