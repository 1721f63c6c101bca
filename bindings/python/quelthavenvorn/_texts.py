"""What a status means, in the words of the library that gave it."""

import ctypes

from . import _library
from .errors import BASE64_TEXT_TOO_LONG, PLAIN_TEXT_TOO_LONG
from .limits import MAX_DECODE_CHARS, MAX_PLAIN_BYTES

_OWN_TEXTS = {
    -1: "refused by quelthavenvorn: an input beyond its limits (a plain text over "
        f"{MAX_PLAIN_BYTES} bytes, a Base64 text over {MAX_DECODE_CHARS} characters or one that decodes to "
        "over 1000 bytes), a null path, a Base64 step that OpenSSL could not "
        "make, or a release that vorn refused; the debug log names which",
    PLAIN_TEXT_TOO_LONG: f"the plain text is longer than {MAX_PLAIN_BYTES} bytes, the most that one Base64 "
                         "text holds; the package did not pass it on",
    BASE64_TEXT_TOO_LONG: f"the Base64 text is longer than {MAX_DECODE_CHARS} characters, the most that "
                          "decrypts; the package did not pass it on",
}
# vorn's codes are 0x1xxx and tolq's 0x2xxx: a call to tolq may answer with vorn's code.
_SOURCES = {0x1000: ("vorn", "PlimStatusText"), 0x2000: ("tolq", "TolqStatusText")}


def status_text(libraries: "_library.Libraries", status: int) -> str:
    """The meaning of status: the companion's text function's for a code in its range, "vorn: ..." or
    "tolq: ..."; the package's for -1, -2 and -3."""
    if status in _OWN_TEXTS:
        return _OWN_TEXTS[status]
    source = _SOURCES.get(status & 0xFFFFF000) if status > 0 else None
    if source is None:
        return f"unknown status {status}"
    name, function_name = source
    try:
        function = getattr(libraries.companion(name), function_name)
    except (OSError, AttributeError):
        return f"{name}: status 0x{status:04X}"
    function.restype = ctypes.c_char_p
    function.argtypes = [ctypes.c_uint32]
    text: bytes = function(status)
    return f"{name}: " + text.decode("utf-8", "replace")
