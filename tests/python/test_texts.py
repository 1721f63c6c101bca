"""Texts through Store.encrypt and Store.decrypt: the round trip, the limits in bytes of UTF-8, NUL."""

import base64
from pathlib import Path

import pytest

import quelthavenvorn
from quelthavenvorn import Store, TextTooLongError


@pytest.mark.parametrize("text", [
    "",
    "a",
    "x" * 960,
    "my secret",
    "pässwörd ключ 鍵 🔑",
    "é" * 480,          # 960 bytes of UTF-8 in 480 characters
    "🔑" * 240,         # 960 bytes in 240 characters
    "".join(chr(c) for c in range(1, 128)),
])
def test_a_text_comes_back_as_it_went_in(store: Store, text: str) -> None:
    line = store.encrypt(text)
    assert "\n" not in line and len(line) <= quelthavenvorn.MAX_BASE64_CHARS
    base64.b64decode(line, validate=True)
    assert store.decrypt(line) == text


def test_every_byte_but_nul_comes_back_through_the_bytes_calls(store: Store) -> None:
    plain = bytes(range(1, 256))
    assert store.decrypt_bytes(store.encrypt_bytes(plain)) == plain


@pytest.mark.parametrize("text, utf8_bytes", [
    ("x" * 961, 961),
    ("é" * 480 + "a", 961),   # 481 characters
    ("🔑" * 241, 964),        # 241 characters
    ("x" * 100_000, 100_000),
])
def test_a_text_over_960_bytes_of_utf8_is_refused_before_the_call(tmp_path: Path, store: Store, text: str,
                                                                   utf8_bytes: int) -> None:
    assert len(text.encode("utf-8")) == utf8_bytes
    log = tmp_path / "quelt.log"
    logged = log.read_bytes()
    with pytest.raises(TextTooLongError) as refused:
        store.encrypt(text)
    assert refused.value.status == -2
    assert "longer than 960 bytes" in refused.value.text
    assert isinstance(refused.value, ValueError)
    # The library never saw it: it would have logged the call.
    assert log.read_bytes() == logged


def test_a_base64_text_over_1335_characters_is_refused_before_the_call(store: Store) -> None:
    with pytest.raises(TextTooLongError) as refused:
        store.decrypt("A" * 1336)
    assert refused.value.status == -3
    assert "1335 characters" in str(refused.value)


@pytest.mark.parametrize("call, text", [
    ("encrypt", "before\0after"),
    ("decrypt", "AQAJ\0AAAA"),
])
def test_a_nul_character_is_refused_rather_than_cut_at(store: Store, call: str, text: str) -> None:
    with pytest.raises(ValueError, match="NUL"):
        getattr(store, call)(text)


def test_a_text_is_encrypted_afresh_each_time(store: Store) -> None:
    assert store.encrypt("same") != store.encrypt("same")
