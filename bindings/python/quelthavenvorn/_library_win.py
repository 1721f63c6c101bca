"""How Windows finds and loads the DLL and its companions."""

import ctypes
import os
import sys
from typing import List, Optional, Union

assert sys.platform == "win32"

#: The DLL's file in a folder.
LIBRARY_FILE = "quelthavenvorn.dll"
_COMPANION_FILES = {"vorn": "vorn.dll", "tolq": "tolq.dll"}


def package_folders(package_folder: str) -> List[str]:
    """The package's own folder and the one that holds it: a host may ship the DLLs beside either."""
    return [package_folder, os.path.dirname(package_folder)]


def load_file(path: str) -> ctypes.CDLL:
    """Loads the DLL from a file. A full path makes ctypes search the DLL's own folder for vorn.dll and
    tolq.dll before the system's, so the companions beside it are the ones taken."""
    return ctypes.CDLL(os.path.abspath(path))


def load_by_name() -> ctypes.CDLL:
    """Loads the DLL through the DLL search path (the program's folder, the system folders, PATH)."""
    return ctypes.CDLL(LIBRARY_FILE, winmode=0)


def companion(name: str) -> Optional[ctypes.CDLL]:
    """The companion that the loaded DLL itself brought in, never another copy; None when not loaded."""
    get_module = ctypes.WinDLL("kernel32", use_last_error=True).GetModuleHandleW
    get_module.argtypes = [ctypes.c_wchar_p]
    get_module.restype = ctypes.c_void_p
    handle = get_module(_COMPANION_FILES[name])
    if not handle:
        return None
    return ctypes.CDLL(_COMPANION_FILES[name], handle=handle)


def loaded_file(library: ctypes.CDLL, symbol: str) -> str:
    """The file that the loaded DLL came from."""
    module_file = ctypes.WinDLL("kernel32", use_last_error=True).GetModuleFileNameW
    module_file.argtypes = [ctypes.c_void_p, ctypes.c_wchar_p, ctypes.c_uint32]
    module_file.restype = ctypes.c_uint32
    buffer = ctypes.create_unicode_buffer(32768)
    if module_file(library._handle, buffer, len(buffer)) == 0:
        return library._name
    return os.path.realpath(buffer.value)


def encode_path(path: "Union[str, os.PathLike[str]]") -> bytes:
    """A path as the DLL takes it: in the ANSI code page, which it widens to UTF-16 to open the file."""
    return os.fspath(path).encode("mbcs", "strict")
