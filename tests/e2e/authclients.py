"""Clients of the authentication scenarios: a Digest answer computed here
(so that replays, foreign nonces and wrong uris can be sent on purpose),
accounts set through `KyEngine --set-account`, and the challenge lines of
an answer."""
import hashlib
import re
import subprocess

from kyharness import ENGINE


def md5(text):
    return hashlib.md5(text.encode("latin-1")).hexdigest()


def challenges(head, name):
    """The values of every `name` header line of an answer head (bytes)."""
    return [m.group(1).decode("latin-1") for m in re.finditer(rb"\r\n" + name.encode() + rb": ([^\r]*)", head)]


def digest_params(challenge):
    """The parameters of a 'Digest ...' challenge value."""
    return dict(re.findall(r'(\w+)="?([^",]*)"?', challenge[len("Digest "):]))


def digest_value(params, user, password, method, uri, nc="00000001", cnonce="0a4f113b", realm=None, nonce=None):
    """An Authorization value answering the challenge `params`."""
    realm = params["realm"] if realm is None else realm
    nonce = params["nonce"] if nonce is None else nonce
    ha1 = md5(f"{user}:{realm}:{password}")
    ha2 = md5(f"{method}:{uri}")
    response = md5(f"{ha1}:{nonce}:{nc}:{cnonce}:auth:{ha2}")
    return (f'Digest username="{user}", realm="{realm}", nonce="{nonce}", uri="{uri}", response="{response}", '
            f'qop=auth, nc={nc}, cnonce="{cnonce}", algorithm=MD5, opaque="{params.get("opaque", "")}"')


def set_account(data, user, password):
    """`KyEngine --set-account` on the data folder, the password on stdin."""
    done = subprocess.run([ENGINE, "--set-account", user, "--data-dir", data], input=password + "\n",
                          capture_output=True, text=True, timeout=30)
    if done.returncode != 0:
        raise RuntimeError("--set-account failed: " + done.stderr)
