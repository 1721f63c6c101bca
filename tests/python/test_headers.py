"""The package's copies of the C headers' figures: the limits of quelthavenvorn.h, and the companions'
codes that choose an exception class, by name and value as vorn_status.h and tolq_status.h list them."""

import re
from pathlib import Path

import pytest

from quelthavenvorn import errors, limits

INCLUDE = Path(__file__).resolve().parents[2] / "include"


def defines(header: str) -> dict:
    text = (INCLUDE / header).read_text()
    return {name: value for name, value in re.findall(r"^#define QUELT_(\w+) (\d+)\s*$", text, re.M)}


def status_list(header: str) -> dict:
    text = (INCLUDE / header).read_text()
    return {name: int(value, 16) for name, value in re.findall(r"X\((\w+), (0x[0-9A-Fa-f]+)u", text)}


@pytest.mark.parametrize("name", ["BLOCK_SIZE", "MAX_CIPHER_BYTES", "MAX_PLAIN_BYTES", "MAX_BASE64_CHARS",
                                  "MAX_DECODE_CHARS"])
def test_a_limit_is_the_header_s(name: str) -> None:
    assert getattr(limits, name) == int(defines("quelthavenvorn.h")[name])


def test_each_code_that_chooses_a_class_has_its_name_and_value_in_the_companion_s_list() -> None:
    listed = {**status_list("vorn_status.h"), **status_list("tolq_status.h")}
    ours = {name: getattr(errors, name) for name in dir(errors) if re.match(r"(VORN|TOLQ)_E_", name)}
    assert ours
    assert {name: listed.get(name) for name in ours} == ours
