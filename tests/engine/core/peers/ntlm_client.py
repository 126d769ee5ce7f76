"""An NTLM client from Debian's python3-ntlm-auth, over standard input and
output: prints its Type 1 (Base64), reads the server's Type 2, prints its
Type 3.

Usage: ntlm_client.py LEVEL USER PASSWORD
LEVEL is the client's LM compatibility level (0: LM and NTLMv1, 1: NTLM2
session, 3: NTLMv2); PASSWORD may be "LM-hash:NT-hash" in hex.
"""
import base64
import sys

from ntlm_auth.ntlm import NtlmContext


def main():
    level, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    context = NtlmContext(user, password, "Domain", "COMPUTER", ntlm_compatibility=level)
    print(base64.b64encode(context.step()).decode(), flush=True)
    challenge = base64.b64decode(sys.stdin.readline().strip())
    print(base64.b64encode(context.step(challenge)).decode(), flush=True)


if __name__ == "__main__":
    main()
