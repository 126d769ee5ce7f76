"""An NTLM client from Debian's python3-ntlm-auth, over standard input and
output: prints its Type 1 (Base64), reads the server's Type 2, prints its
Type 3.

Usage: ntlm_client.py LEVEL USER PASSWORD
LEVEL is the client's LM compatibility level (0: LM and NTLMv1, 1: NTLM2
session, 3: NTLMv2).

The client hashes with MD4, which OpenSSL 3 keeps in its legacy provider:
the script starts itself again with an OpenSSL configuration that loads it.
"""
import base64
import os
import sys
import tempfile

CONFIG = """openssl_conf = openssl_init
[openssl_init]
providers = provider_sect
[provider_sect]
default = default_sect
legacy = legacy_sect
[default_sect]
activate = 1
[legacy_sect]
activate = 1
"""


def main():
    if "KY_NTLM_CLIENT_CONFIG" not in os.environ:
        with tempfile.NamedTemporaryFile("w", suffix=".cnf", delete=False) as f:
            f.write(CONFIG)
        env = dict(os.environ, OPENSSL_CONF=f.name, KY_NTLM_CLIENT_CONFIG=f.name)
        os.execve(sys.executable, [sys.executable, *sys.argv], env)
    import hashlib  # noqa: F401  (OpenSSL reads its configuration here)
    os.unlink(os.environ["KY_NTLM_CLIENT_CONFIG"])
    from ntlm_auth.ntlm import NtlmContext

    level, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    context = NtlmContext(user, password, "Domain", "COMPUTER", ntlm_compatibility=level)
    print(base64.b64encode(context.step()).decode(), flush=True)
    challenge = base64.b64decode(sys.stdin.readline().strip())
    print(base64.b64encode(context.step(challenge)).decode(), flush=True)


if __name__ == "__main__":
    main()
