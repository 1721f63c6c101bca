"""AES-256-GCM from Python's cryptography package, the cross-check's second
implementation where libsodium's cannot run (it needs AES-NI).

Each input line is "seal KEY NONCE AAD DATA" or "open KEY NONCE AAD DATA",
in hex; a field may be empty. Each gets one line back: the cipher text and
its tag for seal, the plain text for open (hex), or "refused" when the tag
does not match.
"""
import sys

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

for line in sys.stdin:
    op, *fields = line.rstrip("\n").split(" ")
    key, nonce, aad, data = (bytes.fromhex(field) for field in fields)
    try:
        if op == "seal":
            out = AESGCM(key).encrypt(nonce, data, aad)
        else:
            out = AESGCM(key).decrypt(nonce, data, aad)
        print(out.hex())
    except InvalidTag:
        print("refused")
