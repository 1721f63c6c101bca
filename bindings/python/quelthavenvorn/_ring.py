"""vorn's calls for a host: the key ring's records and the status that `quelt status --json` prints.
vorn's calls answer with a status (VORN_OK, 0, or a code of vorn_status.h); none returns key bytes here."""

import ctypes
import datetime
from typing import Any, Callable, Dict, List, Optional

from . import _library

VORN_KEY_ACTIVE = 1
VORN_KEY_RETIRED = 2
_MAX_CUSTODY_TEXT = 1024
_MAX_HOME_TEXT = 1024
_MAX_RING_NAME = 128
_CUSTODY_FINGERPRINT_BYTES = 16
_RING_ID_BYTES = 16
_VORN_E_BAD_ARGUMENT = 0x1004


class KeyRingInfo(ctypes.Structure):
    """PlimKeyRingInfo: a summary of the key ring."""
    _fields_ = [("keyCount", ctypes.c_uint32), ("activeKeyId", ctypes.c_uint32),
                ("activeCreated", ctypes.c_int64), ("generation", ctypes.c_uint64),
                ("backupMatches", ctypes.c_int32)]


class KeyInfo(ctypes.Structure):
    """PlimKeyInfo: one key of the ring."""
    _fields_ = [("keyId", ctypes.c_uint32), ("state", ctypes.c_uint32),
                ("created", ctypes.c_int64), ("retired", ctypes.c_int64)]


class HomeInfo(ctypes.Structure):
    """PlimHomeInfo: the ring's home, a PostgreSQL row; holds no password."""
    _fields_ = [("home", ctypes.c_char * (_MAX_HOME_TEXT + 1)), ("ringName", ctypes.c_char * (_MAX_RING_NAME + 1)),
                ("rowGeneration", ctypes.c_uint64), ("cacheGeneration", ctypes.c_uint64),
                ("rowRead", ctypes.c_int64), ("refreshSeconds", ctypes.c_int64), ("rowStatus", ctypes.c_uint32)]


_P = ctypes.POINTER
_PROTOTYPES: Dict[str, List[Any]] = {
    "PlimGetKeyRingInfoEx": [_P(KeyRingInfo)],
    "PlimRotateKeyEx": [_P(ctypes.c_uint32)],
    "PlimListKeysEx": [_P(KeyInfo), ctypes.c_uint32, _P(ctypes.c_uint32)],
    "PlimGetCustodyEx": [ctypes.c_char_p, ctypes.c_uint32],
    "PlimGetCustodyKeyEx": [_P(ctypes.c_ubyte), _P(ctypes.c_uint32)],
    "PlimGetCustodyPolicyEx": [ctypes.c_char_p, ctypes.c_uint32],
    "PlimGetHomeEx": [_P(HomeInfo)],
    "PlimGetRingIdEx": [_P(ctypes.c_ubyte)],
    "PlimGetRotationPeriodEx": [_P(ctypes.c_int64)],
}

#: Raises the package's exception for a status of a named step; returns nothing on VORN_OK.
Check = Callable[[int, str], None]


def declare(vorn: ctypes.CDLL) -> ctypes.CDLL:
    for name, argtypes in _PROTOTYPES.items():
        _library.declare(vorn, name, ctypes.c_uint32, argtypes)
    return vorn


def utc_text(seconds: int) -> str:
    """A time as quelt prints it: 2026-01-31T12:00:00Z."""
    try:
        moment = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc) + datetime.timedelta(seconds=seconds)
    except OverflowError:  # beyond Python's years 1 to 9999: only a crafted store holds such a time
        return f"{seconds} s since 1970"
    return moment.strftime("%Y-%m-%dT%H:%M:%SZ")


def rotate(vorn: ctypes.CDLL, check: Check) -> int:
    key_id = ctypes.c_uint32()
    check(vorn.PlimRotateKeyEx(ctypes.byref(key_id)), "key rotation failed")
    return key_id.value


def keys(vorn: ctypes.CDLL, check: Check) -> List[Dict[str, Any]]:
    count = ctypes.c_uint32()
    capacity = 16
    # A rotation by another process between the two calls makes the ring larger: ask again.
    for _ in range(8):
        records = (KeyInfo * capacity)()
        status = vorn.PlimListKeysEx(records, capacity, ctypes.byref(count))
        if status == _VORN_E_BAD_ARGUMENT and count.value > capacity:
            capacity = count.value + 16
            continue
        check(status, "the keys could not be listed")
        return [_key_entry(records[i]) for i in range(count.value)]
    check(_VORN_E_BAD_ARGUMENT, "the keys could not be listed")
    return []


def _key_entry(key: KeyInfo) -> Dict[str, Any]:
    state = {VORN_KEY_ACTIVE: "active", VORN_KEY_RETIRED: "retired"}.get(key.state, "unknown")
    retired_known = key.state == VORN_KEY_RETIRED and key.retired != 0
    return {"id": key.keyId, "state": state, "created": utc_text(key.created),
            "retired": utc_text(key.retired) if retired_known else None}


def _text(vorn_function: Any, size: int, check: Check, step: str) -> str:
    buffer = ctypes.create_string_buffer(size)
    check(vorn_function(buffer, size), step)
    return buffer.value.decode("utf-8", "replace")


def home(vorn: ctypes.CDLL, check: Check) -> Optional[Dict[str, Any]]:
    """The ring's home as `quelt status --json` gives it, after a look at its row; None for none."""
    info = HomeInfo()
    check(vorn.PlimGetHomeEx(ctypes.byref(info)), "the key store's home could not be read")
    if not info.home:
        return None
    ring_id = (ctypes.c_ubyte * _RING_ID_BYTES)()
    check(vorn.PlimGetRingIdEx(ring_id), "the key ring's id could not be read")
    return {
        "home": info.home.decode("utf-8", "replace"), "ring": info.ringName.decode("utf-8", "replace"),
        "ring_id": bytes(ring_id).hex(), "refresh_seconds": info.refreshSeconds,
        "row_generation": info.rowGeneration, "cache_generation": info.cacheGeneration,
        "row_read": utc_text(info.rowRead) if info.rowRead != 0 else None, "row_status": info.rowStatus,
    }


def status(vorn: ctypes.CDLL, check: Check, paths: Dict[str, Optional[str]]) -> Dict[str, Any]:
    info = KeyRingInfo()
    check(vorn.PlimGetKeyRingInfoEx(ctypes.byref(info)), "key-ring status could not be read")
    custody = _text(vorn.PlimGetCustodyEx, _MAX_CUSTODY_TEXT + 1, check, "the custody could not be read")
    fingerprint = (ctypes.c_ubyte * _CUSTODY_FINGERPRINT_BYTES)()
    known = ctypes.c_uint32()
    # A key file that cannot be read now leaves the fingerprint unknown, as in quelt's status.
    fingerprint_text = None
    if vorn.PlimGetCustodyKeyEx(fingerprint, ctypes.byref(known)) == 0 and known.value == 1:
        fingerprint_text = bytes(fingerprint).hex()
    policy = _text(vorn.PlimGetCustodyPolicyEx, 4096, check, "the custody policy could not be read")
    home_entry = home(vorn, check)
    period = ctypes.c_int64()
    check(vorn.PlimGetRotationPeriodEx(ctypes.byref(period)), "the rotation period could not be read")
    return {
        "key_store": paths["key_store"], "backup": paths["backup"], "log_file": paths["log_file"],
        "custody": custody, "custody_fingerprint": fingerprint_text, "custody_policy": policy,
        "home": home_entry, "generation": info.generation, "backup_matches": info.backupMatches == 1,
        "rotation_period_seconds": period.value if period.value > 0 else None,
        "active_key": info.activeKeyId, "keys": keys(vorn, check),
    }
