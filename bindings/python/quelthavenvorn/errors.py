"""The exceptions of the package: one base class, QueltError, and a subclass for each case that a caller
handles in a way of its own. Each carries the C function's status unchanged (vorn's codes 0x1xxx, tolq's
0x2xxx, the library's own -1, the package's own -2 and -3) and the text that goes with it."""

from typing import Dict, Optional, Type

#: The package's own statuses for the two limits it checks before the call, as the C++ wrapper's.
PLAIN_TEXT_TOO_LONG = -2
BASE64_TEXT_TOO_LONG = -3

# The companions' codes that choose a class, by their names in vorn_status.h and tolq_status.h.
VORN_E_ALREADY_INITIALISED = 0x1005
VORN_E_NOT_INITIALISED = 0x1007
VORN_E_UNKNOWN_KEY = 0x100E
VORN_E_KEY_DROPPED = 0x101B
VORN_E_HOME_UNREACHABLE = 0x1025
VORN_E_HOME_LOGIN = 0x1040
VORN_E_HOME_NO_DATABASE = 0x1041
VORN_E_HOME_NO_RIGHT = 0x1042
TOLQ_E_BAD_SELECTOR = 0x2002
TOLQ_E_NOT_INITIALISED = 0x2003
TOLQ_E_BAD_LENGTH = 0x2005
TOLQ_E_BAD_FORMAT = 0x2006
TOLQ_E_AUTH_FAILED = 0x2007
TOLQ_E_UNKNOWN_KEY = 0x2008
TOLQ_E_TOO_LONG = 0x2009
TOLQ_E_KEY_DROPPED = 0x200B


class QueltError(Exception):
    """A failure of the library, of a companion or of the package, with its status and its text."""

    def __init__(self, message: str, status: Optional[int] = None, text: str = "") -> None:
        super().__init__(message)
        #: The status as the C function returned it; None for a failure with no status (a library not found).
        self.status = status
        #: What the status means: PlimStatusText's or TolqStatusText's text for a companion's code, the
        #: package's for its own.
        self.text = text


class LibraryError(QueltError, OSError):
    """The library or a companion could not be found or loaded, or another copy is loaded already."""

    def __init__(self, message: str) -> None:
        QueltError.__init__(self, message)


class NotInitialisedError(QueltError):
    """The key store is not open: the Store was closed, or the library's key store was released."""


class StoreInUseError(QueltError):
    """The process has a key store open already: the library keeps one per process."""


class TextTooLongError(QueltError, ValueError):
    """A text beyond the limits: a plain text over 960 bytes of UTF-8, a Base64 text over 1335 characters."""


class AuthenticationError(QueltError):
    """The text does not decrypt: it was changed or cut, is no text of the library's, or was made under
    another key store's key of the same id."""


class UnknownKeyError(QueltError):
    """The text names a key that this key store does not hold (made by another store, or by a newer ring
    of a shared one that this host has not read yet)."""


class KeyDroppedError(UnknownKeyError):
    """The text's key was dropped from the key ring: it can no longer be decrypted, by any host."""


class HomeUnreachableError(QueltError):
    """The key ring's home (its PostgreSQL row) could not be reached, or refused the login, the database
    or a right; keys already held still serve, and writes wait."""


_CLASS_OF: Dict[int, Type[QueltError]] = {
    PLAIN_TEXT_TOO_LONG: TextTooLongError,
    BASE64_TEXT_TOO_LONG: TextTooLongError,
    TOLQ_E_TOO_LONG: TextTooLongError,
    VORN_E_ALREADY_INITIALISED: StoreInUseError,
    VORN_E_NOT_INITIALISED: NotInitialisedError,
    TOLQ_E_NOT_INITIALISED: NotInitialisedError,
    TOLQ_E_BAD_SELECTOR: AuthenticationError,  # read from the text's header
    TOLQ_E_BAD_LENGTH: AuthenticationError,
    TOLQ_E_BAD_FORMAT: AuthenticationError,
    TOLQ_E_AUTH_FAILED: AuthenticationError,
    VORN_E_UNKNOWN_KEY: UnknownKeyError,
    TOLQ_E_UNKNOWN_KEY: UnknownKeyError,
    VORN_E_KEY_DROPPED: KeyDroppedError,
    TOLQ_E_KEY_DROPPED: KeyDroppedError,
    VORN_E_HOME_UNREACHABLE: HomeUnreachableError,
    VORN_E_HOME_LOGIN: HomeUnreachableError,
    VORN_E_HOME_NO_DATABASE: HomeUnreachableError,
    VORN_E_HOME_NO_RIGHT: HomeUnreachableError,
}


def class_of(status: int) -> Type[QueltError]:
    """The exception class for a status: QueltError itself for one that no subclass takes."""
    return _CLASS_OF.get(status, QueltError)
