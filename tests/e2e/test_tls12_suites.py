"""In TLS 1.2 the administration server and a site's HTTPS listener offer
only ECDHE key exchange with AEAD ciphers: openssl s_client asking for
static RSA or CBC with SHA-1 gets no handshake, ECDHE with AES-GCM or
ChaCha20-Poly1305 does; TLS 1.3 is as before."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish, need_tools  # noqa: E402
from rp_setup import reverse_proxy_site  # noqa: E402

need_tools("openssl")

CASES = [  # (client's offer, accepted)
    (["-tls1_2", "-cipher", "AES128-SHA@SECLEVEL=0"], False),  # static RSA, CBC with SHA-1
    (["-tls1_2", "-cipher", "AES256-GCM-SHA384@SECLEVEL=0"], False),  # static RSA
    (["-tls1_2", "-cipher", "ECDHE-RSA-AES128-SHA@SECLEVEL=0"], False),  # CBC with SHA-1
    (["-tls1_2", "-cipher", "ECDHE-RSA-AES256-SHA384@SECLEVEL=0"], False),  # CBC
    (["-tls1_2", "-cipher", "DHE-RSA-AES128-GCM-SHA256@SECLEVEL=0"], False),  # finite-field DH
    (["-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"], True),
    (["-tls1_2", "-cipher", "ECDHE-RSA-CHACHA20-POLY1305"], True),
    (["-tls1_3"], True),
]


def handshake(port, offer):
    """The cipher agreed on, or None."""
    done = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{port}", "-servername", "localhost",
                           *offer], input=b"", capture_output=True, timeout=30)
    for line in done.stdout.decode("latin-1").splitlines():
        if ", Cipher is " in line and "(NONE)" not in line:
            return line.split(", Cipher is ", 1)[1].strip()
    return None


with reverse_proxy_site() as site:
    for name, port in (("administration server", site["admin"][1]), ("site", site["https"])):
        for offer, accepted in CASES:
            cipher = handshake(port, offer)
            check((cipher is not None) == accepted, f"{name} {' '.join(offer)}: {cipher}")

finish()
