"""Each exception class of the package, from a real fault, with its status and the companion's text."""

import ctypes
import os
import socket
from pathlib import Path

import pytest

import quelthavenvorn
from quelthavenvorn import (AuthenticationError, HomeUnreachableError, KeyDroppedError, NotInitialisedError,
                            QueltError, Store, StoreInUseError, UnknownKeyError)

from conftest import other_store, run_quelt

TOLQ_E_BAD_SELECTOR = 0x2002
TOLQ_E_BAD_LENGTH = 0x2005
TOLQ_E_BAD_FORMAT = 0x2006
TOLQ_E_AUTH_FAILED = 0x2007
TOLQ_E_UNKNOWN_KEY = 0x2008
TOLQ_E_KEY_DROPPED = 0x200B
VORN_E_NOT_INITIALISED = 0x1007
VORN_E_STORE_DAMAGED = 0x100A
VORN_E_HOME_UNREACHABLE = 0x1025
VORN_E_STORE_FOLDER_MISSING = 0x1036


def changed(line: str, at: int) -> str:
    replacement = "B" if line[at] != "B" else "C"
    return line[:at] + replacement + line[at + 1:]


@pytest.mark.parametrize("damage, status", [
    (lambda line: changed(line, len(line) // 2), TOLQ_E_AUTH_FAILED),  # a byte of the cipher text
    (lambda line: changed(line, 20), TOLQ_E_AUTH_FAILED),              # a byte of the nonce, in the header
    (lambda line: changed(line, 2), TOLQ_E_BAD_SELECTOR),              # the algorithm's byte
    (lambda line: line[:-8], TOLQ_E_BAD_LENGTH),                       # cut short
    (lambda line: "*" * len(line), TOLQ_E_BAD_FORMAT),                 # not Base64 at all
])
def test_a_damaged_text_does_not_authenticate(store: Store, damage, status: int) -> None:
    line = store.encrypt("a text to damage, long enough to have a middle")
    with pytest.raises(AuthenticationError) as refused:
        store.decrypt(damage(line))
    assert refused.value.status == status
    assert refused.value.text in str(refused.value)


def test_a_text_from_another_store_does_not_authenticate_under_a_key_of_the_same_id(tmp_path: Path,
                                                                                     store: Store) -> None:
    (tmp_path / "other").mkdir()
    [line] = other_store(tmp_path / "other", "encrypt:from the other store")
    with pytest.raises(AuthenticationError) as refused:
        store.decrypt(line)
    assert refused.value.status == TOLQ_E_AUTH_FAILED
    assert refused.value.text == "tolq: the cipher text was changed or made with another key"


def test_a_text_from_another_store_under_a_key_this_one_lacks_is_an_unknown_key(tmp_path: Path,
                                                                                store: Store) -> None:
    (tmp_path / "other").mkdir()
    _, line = other_store(tmp_path / "other", "rotate", "encrypt:under key 2")
    with pytest.raises(UnknownKeyError) as refused:
        store.decrypt(line)
    assert refused.value.status == TOLQ_E_UNKNOWN_KEY
    assert not isinstance(refused.value, KeyDroppedError)


def test_a_text_under_a_dropped_key_is_a_dropped_key(tmp_path: Path) -> None:
    with Store.in_folder(tmp_path) as store:
        line = store.encrypt("under key 1")
        store.rotate()
    run_quelt("drop", "--store", str(tmp_path), "--log", str(tmp_path / "quelt.log"), "--key", "1", "--yes")
    with Store.in_folder(tmp_path) as store:
        with pytest.raises(KeyDroppedError) as refused:
            store.decrypt(line)
    assert refused.value.status == TOLQ_E_KEY_DROPPED
    assert isinstance(refused.value, UnknownKeyError)


def test_a_store_whose_folder_is_missing_cannot_be_made(tmp_path: Path) -> None:
    with pytest.raises(QueltError) as refused:
        Store.in_folder(tmp_path / "not-there")
    assert type(refused.value) is QueltError
    assert refused.value.status == VORN_E_STORE_FOLDER_MISSING
    assert refused.value.text == "vorn: the key store's folder does not exist"
    assert not (tmp_path / "not-there").exists()
    # Nothing is left open: a store in a folder that is there opens next.
    Store.in_folder(tmp_path).close()


def test_a_store_with_both_copies_damaged_is_not_opened(tmp_path: Path) -> None:
    Store.in_folder(tmp_path).close()
    for name in ("keystore.qvk", "keystore.qvk.bak"):
        (tmp_path / name).write_bytes(b"\xff" * 64)
    with pytest.raises(QueltError) as refused:
        Store.in_folder(tmp_path)
    assert refused.value.status == VORN_E_STORE_DAMAGED
    assert (tmp_path / "keystore.qvk").read_bytes() == b"\xff" * 64


@pytest.mark.parametrize("call", [
    lambda store: store.encrypt("after release"),
    lambda store: store.decrypt("AQAJAQAAAAYAAACH4F52Wk20oGsRNBk/+pxm2S1odClrHHf4xY0gEO2cYay/"),
    lambda store: store.rotate(),
    lambda store: store.keys(),
    lambda store: store.status(),
])
def test_a_closed_store_refuses_every_call(tmp_path: Path, call) -> None:
    store = Store.in_folder(tmp_path)
    store.close()
    store.close()  # a second close does nothing
    with pytest.raises(NotInitialisedError) as refused:
        call(store)
    assert refused.value.status == VORN_E_NOT_INITIALISED
    assert refused.value.text == "vorn: the key store is not initialised"


def test_a_key_store_released_under_an_open_store_gives_the_library_s_own_refusal(store: Store) -> None:
    line = store.encrypt("before")
    release = ctypes.CDLL(store.library_path).QueltClientVornRelease
    assert release() == 0
    for call in (lambda: store.encrypt("after"), lambda: store.decrypt(line)):
        with pytest.raises(NotInitialisedError) as refused:
            call()
        assert refused.value.status in (VORN_E_NOT_INITIALISED, 0x2003)
    # vorn refuses to finalise what is finalised already; the Store is closed all the same.
    with pytest.raises(QueltError) as refused:
        store.close()
    assert refused.value.status == -1
    assert store.closed


def test_a_second_store_in_the_process_is_refused_whatever_its_paths(tmp_path: Path, store: Store) -> None:
    (tmp_path / "other").mkdir()
    for folder in (tmp_path, tmp_path / "other"):
        with pytest.raises(StoreInUseError, match="one key store per process"):
            Store.in_folder(folder)
    # The first is untouched by the refusals, and once it is closed another opens.
    line = store.encrypt("still open")
    assert store.decrypt(line) == "still open"
    store.close()
    with Store.in_folder(tmp_path / "other") as second:
        assert second.decrypt(second.encrypt("second")) == "second"


def closed_port() -> int:
    """A loopback port that nothing listens on."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def test_a_store_made_on_a_home_that_does_not_answer_is_an_unreachable_home(tmp_path: Path) -> None:
    key_file = tmp_path / "custody.key"
    key_file.write_bytes(os.urandom(32))
    key_file.chmod(0o600)
    (tmp_path / "store").mkdir()
    # What quelt init --wrap file:KEY --home ... sets before it opens the store, which the package leaves to quelt.
    vorn = quelthavenvorn._library.load().companion("vorn")
    vorn.PlimSetCreationCustodyEx.argtypes = [ctypes.c_char_p]
    vorn.PlimSetCreationCustodyEx.restype = ctypes.c_uint32
    vorn.PlimSetCreationHomeEx.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    vorn.PlimSetCreationHomeEx.restype = ctypes.c_uint32
    home = f"host=127.0.0.1 port={closed_port()} dbname=quelt connect_timeout=2"
    assert vorn.PlimSetCreationCustodyEx(f"file:{key_file}".encode()) == 0
    try:
        assert vorn.PlimSetCreationHomeEx(home.encode(), b"python") == 0
        with pytest.raises(HomeUnreachableError) as refused:
            Store.in_folder(tmp_path / "store")
    finally:
        vorn.PlimSetCreationHomeEx(None, None)
        vorn.PlimSetCreationCustodyEx(None)
    assert refused.value.status == VORN_E_HOME_UNREACHABLE
    assert refused.value.text == "vorn: the key ring's home cannot be reached"
