"""Store: the library's key store, opened by QueltClientVornInit and released by QueltClientVornRelease."""

import ctypes
import os
import threading
from types import TracebackType
from typing import Any, Callable, Dict, List, Optional, Type, TypeVar

from . import _library, _ring, _texts
from .errors import (BASE64_TEXT_TOO_LONG, PLAIN_TEXT_TOO_LONG, VORN_E_ALREADY_INITIALISED,
                     VORN_E_NOT_INITIALISED, QueltError, StoreInUseError, class_of)
from .limits import BASE64_BUFFER_SIZE, BLOCK_SIZE, MAX_DECODE_CHARS, MAX_PLAIN_BYTES

PathType = _library.PathType
_Result = TypeVar("_Result")

#: The log file that the library writes when it is given none.
DEFAULT_LOG_FILE = "C:/vorn/log/debug.log"

# The Store that holds the process's one key store, and the lock that orders every opening and closing.
_lifecycle = threading.Lock()
_open_store: Optional["Store"] = None
# Copied over the plain-text block after each decryption: a memcpy within ctypes, not another foreign call.
_ZERO_BLOCK = bytes(BLOCK_SIZE)


class Store:
    """The process's key store, open from construction until close() (or the end of a with block).

    QueltClientVornInit selects the debug-log file and brings up the key store: key_store and backup name
    the key-store file and its backup; log names the debug-log file (None selects the library's default,
    "C:/vorn/log/debug.log"). The key store's folder must exist; the library makes the two files, never
    their folder. A store that cannot be opened raises QueltError (a subclass where one fits) with vorn's
    status. library names the library's file or folder (else QUELTHAVENVORN_LIBRARY, else the search
    that the package's documentation gives).

    The library keeps one key store per process, so one Store may be open at a time: opening a second
    raises StoreInUseError, whatever its paths. Share the one Store between threads instead: encrypt,
    decrypt and the key-ring calls run on any thread at once, as the C functions do, and close() waits
    for the calls in progress. A child made by fork() inherits the open Store, which it may use and
    close as its parent does; it opens another only once that one is closed.

    The library prints a debug line per step on standard output as well as in the log file, unless
    QUELT_LOG_STDOUT=0 is in the environment when the Store is opened.
    """

    def __init__(self, key_store: PathType, backup: PathType, log: Optional[PathType] = None, *,
                 library: Optional[PathType] = None) -> None:
        global _open_store
        self._libraries = _library.load(library)
        self.key_store = os.fspath(key_store)
        self.backup = os.fspath(backup)
        self.log = os.fspath(log) if log is not None else None
        self._gate = threading.Lock()
        self._drained = threading.Event()
        self._calls = 0
        self._closed = True
        arguments = (_library.encode_path(self.key_store), _library.encode_path(self.backup),
                     None if self.log is None else _library.encode_path(self.log))
        for argument in arguments:
            if argument is not None and b"\0" in argument:
                raise ValueError("a path holds a NUL character, which the C functions would cut it at")
        with _lifecycle:
            if _open_store is not None:
                raise StoreInUseError(
                    f"a Store is open in this process already, on {_open_store.key_store}: the library keeps "
                    "one key store per process; close that Store first, or share it between threads",
                    VORN_E_ALREADY_INITIALISED, self._text(VORN_E_ALREADY_INITIALISED))
            status = self._libraries.system.QueltClientVornInit(*arguments)
            if status != 0:
                raise self._error(status, f"key store {self.key_store} could not be opened")
            self._closed = False
            _open_store = self

    @classmethod
    def in_folder(cls, folder: PathType, *, log: Optional[PathType] = None,
                  library: Optional[PathType] = None) -> "Store":
        """The Store of a folder laid out as `quelt --store FOLDER` lays it out: keystore.qvk and
        keystore.qvk.bak in it, and (unless log is given) the log file quelt.log beside them."""
        folder = os.fspath(folder)
        return cls(os.path.join(folder, "keystore.qvk"), os.path.join(folder, "keystore.qvk.bak"),
                   os.path.join(folder, "quelt.log") if log is None else log, library=library)

    def __enter__(self) -> "Store":
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], value: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        self.close()

    @property
    def closed(self) -> bool:
        """True once close() has run."""
        return self._closed

    @property
    def library_path(self) -> str:
        """The file the library was loaded from."""
        return self._libraries.path

    def close(self) -> None:
        """QueltClientVornRelease finalises the key store, once the calls in progress on other threads
        have returned; calls made after it raise NotInitialisedError. A closed Store does nothing.
        QueltError with status -1 when vorn refused (its status is in the debug log); the Store is
        closed all the same, and another may be opened."""
        global _open_store
        with _lifecycle:
            with self._gate:
                if self._closed:
                    return
                self._closed = True
                busy = self._calls > 0
            if busy:
                self._drained.wait()
            _open_store = None
            status = self._libraries.system.QueltClientVornRelease()
        if status != 0:
            raise self._error(status, "the key store could not be released")

    def encrypt(self, text: str) -> str:
        """QueltClientVornEncrypt encrypts text (as UTF-8) and returns its Base64 text: one line, standard
        alphabet, '=' padding, at most 1332 characters. TextTooLongError (status -2) for over 960 bytes of
        UTF-8, checked before the call; ValueError for a NUL character, which the C string would cut the
        text at; QueltError for the status of TolqEncryptEx or the library's -1."""
        return self.encrypt_bytes(text.encode("utf-8"))

    def encrypt_bytes(self, plain: bytes) -> str:
        """encrypt() of bytes as they are: any bytes but NUL."""
        if b"\0" in plain:
            raise ValueError("the text holds a NUL character, which the C functions would cut it at")
        if len(plain) > MAX_PLAIN_BYTES:
            raise self._error(PLAIN_TEXT_TOO_LONG, "the text could not be encrypted")
        output = ctypes.create_string_buffer(BASE64_BUFFER_SIZE)
        self._enter()
        try:
            status = self._libraries.system.QueltClientVornEncrypt(plain, output)
        finally:
            self._leave()
        if status != 0:
            raise self._error(status, "the text could not be encrypted")
        return output.value.decode("ascii")

    def decrypt(self, base64_text: str) -> str:
        """QueltClientVornDecrypt decrypts a Base64 text and returns the plain text, read as UTF-8
        (UnicodeDecodeError for a text that another host encrypted from other bytes: use decrypt_bytes).
        TextTooLongError (status -3) for over 1335 characters, checked before the call;
        AuthenticationError for a text that was changed or cut, or was made under another key;
        UnknownKeyError or KeyDroppedError for a key this ring does not hold."""
        return self.decrypt_bytes(base64_text).decode("utf-8")

    def decrypt_bytes(self, base64_text: str) -> bytes:
        """decrypt() giving the plain bytes as they are. The library's 1000-byte block is wiped before
        this returns; the bytes returned, like every Python string, cannot be."""
        text = base64_text.encode("utf-8")
        if b"\0" in text:
            raise ValueError("the Base64 text holds a NUL character, which the C functions would cut it at")
        if len(text) > MAX_DECODE_CHARS:
            raise self._error(BASE64_TEXT_TOO_LONG, "the text could not be decrypted")
        block = ctypes.create_string_buffer(BLOCK_SIZE)
        try:
            self._enter()
            try:
                status = self._libraries.system.QueltClientVornDecrypt(text, block)
            finally:
                self._leave()
            if status != 0:
                raise self._error(status, "the text could not be decrypted")
            return block.value
        finally:
            block.raw = _ZERO_BLOCK

    def rotate(self) -> int:
        """PlimRotateKeyEx makes a new active key and retires the old one, rewriting both files; returns
        the new key's id. Texts under older keys still decrypt."""
        return self._on_ring(lambda vorn: _ring.rotate(vorn, self._check))

    def keys(self) -> List[Dict[str, Any]]:
        """PlimListKeysEx: the ring's keys, ids rising, each {"id", "state" ("active" or "retired"),
        "created", "retired"} with UTC times as `quelt status --json` gives them (retired None when
        unknown or active). Dropped keys are not listed."""
        return self._on_ring(lambda vorn: _ring.keys(vorn, self._check))

    def status(self) -> Dict[str, Any]:
        """The key store's status as `quelt status --json` prints it, with the same keys: key_store,
        backup, log_file, custody, custody_fingerprint, custody_policy, home (None, or its dict with the
        row's generation and status), generation, backup_matches, rotation_period_seconds, active_key
        and keys. It looks at the home's row now (PlimGetHomeEx), which may wait on the home's server
        within its connect timeout; encryptions and decryptions never do."""
        paths: Dict[str, Optional[str]] = {
            "key_store": self.key_store, "backup": self.backup,
            "log_file": self.log if self.log is not None else DEFAULT_LOG_FILE,
        }
        return self._on_ring(lambda vorn: _ring.status(vorn, self._check, paths))

    def home(self) -> Optional[Dict[str, Any]]:
        """PlimGetHomeEx: the ring's home as status() gives it, after a look at the row now (a newer row
        is taken); None for a store without a home. When the home cannot be reached the last row known
        stays, and row_status holds the status of the look. May wait within the home's connect timeout."""
        return self._on_ring(lambda vorn: _ring.home(vorn, self._check))

    def _on_ring(self, call: Callable[[ctypes.CDLL], _Result]) -> _Result:
        vorn = self._vorn()
        self._enter()
        try:
            return call(vorn)
        finally:
            self._leave()

    def _vorn(self) -> ctypes.CDLL:
        vorn = self._libraries.ring_calls
        if vorn is None:
            vorn = _ring.declare(self._libraries.companion("vorn"))
            self._libraries.ring_calls = vorn
        return vorn

    # A call holds the gate open, so that close() cannot release the key store under it and a Store
    # opened after that cannot serve a call made on this one.
    def _enter(self) -> None:
        with self._gate:
            if self._closed:
                raise self._error(VORN_E_NOT_INITIALISED, "the Store is closed")
            self._calls += 1

    def _leave(self) -> None:
        with self._gate:
            self._calls -= 1
            if self._calls == 0 and self._closed:
                self._drained.set()

    def _check(self, status: int, step: str) -> None:
        if status != 0:
            raise self._error(status, step)

    def _text(self, status: int) -> str:
        return _texts.status_text(self._libraries, status)

    def _error(self, status: int, step: str) -> QueltError:
        text = self._text(status)
        shown = f"0x{status:04X}" if status > 0 else str(status)
        return class_of(status)(f"{step}: {text} (status {shown})", status, text)

    def __repr__(self) -> str:
        state = "closed" if self._closed else "open"
        return f"<quelthavenvorn.Store {state} on {self.key_store!r}>"
