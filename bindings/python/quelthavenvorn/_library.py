"""Finds the library, loads it once per process and declares the C functions that the package calls.

The search, first match wins: the path the caller gives, else QUELTHAVENVORN_LIBRARY (each a file,
or a folder that holds it, and each final: a wrong one is an error, not a reason to look
elsewhere); the library folder that `cmake --install` recorded beside the package; on Windows the
package's folder and the one above it; the platform's own search by the library's soname or DLL
name; the libdir that `pkg-config quelthavenvorn` names.
"""

import ctypes
import os
import shutil
import subprocess
import sys
import threading
from typing import Any, Dict, List, Optional, Tuple, Union

from .errors import LibraryError

if sys.platform == "win32":
    from . import _library_win as _platform
else:
    from . import _library_posix as _platform

#: A path as the package takes it.
PathType = Union[str, "os.PathLike[str]"]

#: The environment variable that names the library's file or folder.
ENVIRONMENT_VARIABLE = "QUELTHAVENVORN_LIBRARY"

_PACKAGE_FOLDER = os.path.dirname(os.path.abspath(__file__))
_load_lock = threading.Lock()
_loaded: Optional["Libraries"] = None


class Libraries:
    """The loaded library, with its four functions declared, and the companions it brought in."""

    def __init__(self, system: ctypes.CDLL, where: str) -> None:
        self.system = system
        #: The file the library was loaded from.
        self.path = _platform.loaded_file(system, "QueltClientVornInit")
        #: How it was found ("QUELTHAVENVORN_LIBRARY", "the path given", ...).
        self.where = where
        self._companions: Dict[str, ctypes.CDLL] = {}
        #: vorn's library with the key-ring calls declared, once a Store has used them.
        self.ring_calls: Optional[ctypes.CDLL] = None
        self._companion_lock = threading.Lock()
        declare(system, "QueltClientVornInit", ctypes.c_int32, [ctypes.c_char_p] * 3)
        declare(system, "QueltClientVornRelease", ctypes.c_int32, [])
        declare(system, "QueltClientVornEncrypt", ctypes.c_int32, [ctypes.c_char_p, ctypes.c_void_p])
        declare(system, "QueltClientVornDecrypt", ctypes.c_int32, [ctypes.c_char_p, ctypes.c_void_p])

    def companion(self, name: str) -> ctypes.CDLL:
        """vorn's or tolq's library: the copy that the system's library loaded, which holds its key
        store; LibraryError when there is none in the process."""
        with self._companion_lock:
            if name not in self._companions:
                library = _platform.companion(name)
                if library is None:
                    raise LibraryError(f"{name}'s library is not loaded beside {self.path}: the library "
                                       f"was built without it as a dependency, so the package cannot reach it")
                self._companions[name] = library
            return self._companions[name]


def declare(library: ctypes.CDLL, name: str, restype: Any, argtypes: List[Any]) -> None:
    """Gives a C function of library its result and argument types."""
    function = getattr(library, name)
    function.restype = restype
    function.argtypes = argtypes


def _in_folder(path: str) -> str:
    return os.path.join(path, _platform.LIBRARY_FILE) if os.path.isdir(path) else path


def _recorded_folder() -> Optional[str]:
    """The library folder that the installation wrote beside the package, if it was installed so."""
    try:
        from . import _install_location  # type: ignore[attr-defined]
    except ImportError:
        return None
    return os.path.normpath(os.path.join(_PACKAGE_FOLDER, _install_location.LIBRARY_FOLDER))


def _pkg_config_folder() -> Optional[str]:
    if shutil.which("pkg-config") is None:
        return None
    try:
        answer = subprocess.run(["pkg-config", "--variable=libdir", "quelthavenvorn"], capture_output=True,
                                text=True, timeout=10, check=False)
    except (OSError, subprocess.SubprocessError):
        return None
    folder = answer.stdout.strip()
    return folder if answer.returncode == 0 and folder else None


def _found(path: Optional[str]) -> Libraries:
    where = "the path given"
    if path is None and os.environ.get(ENVIRONMENT_VARIABLE):
        path, where = os.environ[ENVIRONMENT_VARIABLE], ENVIRONMENT_VARIABLE
    if path is not None:
        file = _in_folder(path)
        try:
            return Libraries(_platform.load_file(file), where)
        except OSError as error:
            raise LibraryError(f"the library could not be loaded from {file} ({where}): {error}") from None

    tried: List[str] = []
    folders: List[Tuple[str, str]] = []
    recorded = _recorded_folder()
    if recorded is not None:
        folders.append(("the installation's library folder", recorded))
    folders += [("beside the package", folder) for folder in _platform.package_folders(_PACKAGE_FOLDER)]
    for where, folder in folders:
        file = os.path.join(folder, _platform.LIBRARY_FILE)
        if not os.path.exists(file):
            tried.append(f"{file} ({where}): not there")
            continue
        try:
            return Libraries(_platform.load_file(file), where)
        except OSError as error:
            tried.append(f"{file} ({where}): {error}")
    try:
        return Libraries(_platform.load_by_name(), "the platform's library search")
    except OSError as error:
        tried.append(f"{_platform.LIBRARY_FILE} (the platform's library search): {error}")
    configured = _pkg_config_folder()
    if configured is not None:
        file = os.path.join(configured, _platform.LIBRARY_FILE)
        try:
            return Libraries(_platform.load_file(file), "pkg-config's libdir")
        except OSError as error:
            tried.append(f"{file} (pkg-config's libdir): {error}")
    else:
        tried.append("pkg-config: no quelthavenvorn module")
    raise LibraryError("the library quelthavenvorn was not found; set " + ENVIRONMENT_VARIABLE +
                       " to its file or folder. Tried: " + "; ".join(tried))


def load(path: Optional[PathType] = None) -> Libraries:
    """The library of this process, loaded on the first call. A later call that names another file
    than the one loaded is refused: one process holds one copy of the library and of its key store."""
    global _loaded
    with _load_lock:
        if _loaded is None:
            _loaded = _found(None if path is None else os.fspath(path))
            return _loaded
    if path is not None:
        wanted = os.path.realpath(_in_folder(os.fspath(path)))
        if os.path.normcase(wanted) != os.path.normcase(_loaded.path):
            raise LibraryError(f"the library is loaded from {_loaded.path} already, and a process holds one "
                               f"copy of it: {wanted} cannot be loaded beside it")
    return _loaded


def encode_path(path: PathType) -> bytes:
    """A path as the C functions take it on this platform."""
    return _platform.encode_path(path)
