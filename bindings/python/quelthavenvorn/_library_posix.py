"""How a POSIX system finds and loads the library and its companions."""

import ctypes
import os
from typing import List, Optional, Union

#: The library's file in a folder, by the soname that the dynamic loader knows it by.
LIBRARY_FILE = "libquelthavenvorn.so.1"
_COMPANION_FILES = {"vorn": "libvorn.so.1", "tolq": "libtolq.so.1"}
_RTLD_NOLOAD = getattr(os, "RTLD_NOLOAD", 4)


def package_folders(package_folder: str) -> List[str]:
    """Folders beside the package that hold the library: none on POSIX, where it lives in lib/."""
    return []


def load_file(path: str) -> ctypes.CDLL:
    """Loads the library from a file; the companions come from its run path ($ORIGIN)."""
    return ctypes.CDLL(path)


def load_by_name() -> ctypes.CDLL:
    """Loads the library the way the dynamic loader finds its soname (LD_LIBRARY_PATH, ldconfig's cache)."""
    return ctypes.CDLL(LIBRARY_FILE)


def companion(name: str) -> Optional[ctypes.CDLL]:
    """The companion that the loaded library itself brought in, never another copy; None when not loaded."""
    try:
        return ctypes.CDLL(_COMPANION_FILES[name], mode=_RTLD_NOLOAD)
    except OSError:
        return None


class _DlInfo(ctypes.Structure):
    _fields_ = [("dli_fname", ctypes.c_char_p), ("dli_fbase", ctypes.c_void_p),
                ("dli_sname", ctypes.c_char_p), ("dli_saddr", ctypes.c_void_p)]


def loaded_file(library: ctypes.CDLL, symbol: str) -> str:
    """The file that the loaded library came from, as the loader tells; its name when it does not."""
    try:
        dladdr = ctypes.CDLL(None).dladdr
    except (OSError, AttributeError):
        return library._name
    dladdr.argtypes = [ctypes.c_void_p, ctypes.POINTER(_DlInfo)]
    dladdr.restype = ctypes.c_int
    info = _DlInfo()
    address = ctypes.cast(getattr(library, symbol), ctypes.c_void_p)
    if dladdr(address, ctypes.byref(info)) == 0 or not info.dli_fname:
        return library._name
    return os.path.realpath(os.fsdecode(info.dli_fname))


def encode_path(path: "Union[str, os.PathLike[str]]") -> bytes:
    """A path as the C functions take it on POSIX: the file system's bytes."""
    return os.fsencode(path)
