"""quelthavenvorn: keeps short texts in protected form, from Python.

A thin layer on the C library's four functions (include/quelthavenvorn.h) through ctypes: Store opens
the process's key store (QueltClientVornInit) and releases it (QueltClientVornRelease), encrypt() turns
a text into one line of Base64 (QueltClientVornEncrypt) and decrypt() turns it back
(QueltClientVornDecrypt). rotate(), keys() and status() call the key-management library vorn that the
library loaded, as the command-line host quelt does.

    with quelthavenvorn.Store.in_folder("/var/lib/myapp") as store:
        line = store.encrypt("my secret")
        assert store.decrypt(line) == "my secret"
"""

from .errors import (AuthenticationError, HomeUnreachableError, KeyDroppedError, LibraryError,
                     NotInitialisedError, QueltError, StoreInUseError, TextTooLongError, UnknownKeyError)
from .limits import BLOCK_SIZE, MAX_BASE64_CHARS, MAX_DECODE_CHARS, MAX_PLAIN_BYTES
from .store import Store
from ._library import ENVIRONMENT_VARIABLE

__version__ = "1.0.0"

__all__ = [
    "Store", "QueltError", "LibraryError", "NotInitialisedError", "StoreInUseError", "TextTooLongError",
    "AuthenticationError", "UnknownKeyError", "KeyDroppedError", "HomeUnreachableError", "BLOCK_SIZE",
    "MAX_PLAIN_BYTES", "MAX_BASE64_CHARS", "MAX_DECODE_CHARS", "ENVIRONMENT_VARIABLE", "library_path",
]


def library_path() -> str:
    """The file that the library is (or, on this first call, gets) loaded from."""
    from ._library import load
    return load().path
