"""RC4 and the web-service field cipher (RC4, then standard Base64), for the simulated peers.

Written here from the published algorithm; the standard library has no RC4.
"""

import base64
import binascii


def rc4(key, data):
    """Enciphers (or deciphers) `data` under `key` with a fresh key schedule."""
    if isinstance(key, str):
        key = key.encode("utf-8")
    if not key:
        raise ValueError("RC4 key must not be empty")
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 0xFF
        s[i], s[j] = s[j], s[i]
    out = bytearray(len(data))
    i = j = 0
    for n, byte in enumerate(data):
        i = (i + 1) & 0xFF
        j = (j + s[i]) & 0xFF
        s[i], s[j] = s[j], s[i]
        out[n] = byte ^ s[(s[i] + s[j]) & 0xFF]
    return bytes(out)


class CipherError(ValueError):
    """A field that is not a proper cipher text."""


def field_encode(value, key):
    """The field cipher of a text value; the empty value gives the empty text."""
    raw = value.encode("utf-8") if isinstance(value, str) else bytes(value)
    if not raw:
        return ""
    return base64.b64encode(rc4(key, raw)).decode("ascii")


def field_decode(text, key):
    """Deciphers a field strictly: proper Base64, UTF-8 plaintext without NUL bytes.

    Raises CipherError with a short reason otherwise; the simulated services use that to refuse
    a request instead of guessing what the sender meant.
    """
    if text == "":
        return ""
    if not isinstance(text, str):
        raise CipherError("value is not a string")
    if len(text) % 4 != 0:
        raise CipherError("Base64 length is not a multiple of 4")
    try:
        raw = base64.b64decode(text.encode("ascii"), validate=True)
    except (binascii.Error, UnicodeEncodeError) as exc:
        raise CipherError("not Base64: %s" % exc) from None
    plain = rc4(key, raw)
    if b"\x00" in plain:
        raise CipherError("plaintext holds a NUL byte")
    try:
        return plain.decode("utf-8")
    except UnicodeDecodeError:
        raise CipherError("plaintext is not UTF-8") from None
