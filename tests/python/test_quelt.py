"""The package and quelt on one key store: texts made by one open in the other, and rotation, keys and
status read through vorn as quelt reads them."""

import json
from pathlib import Path

import pytest

from quelthavenvorn import Store

from conftest import run_quelt


def quelt_on(folder: Path, *arguments: str, text: str = "") -> str:
    done = run_quelt(*arguments, "--store", str(folder), "--log", str(folder / "quelt-cli.log"), text=text)
    return done.stdout.decode("utf-8")


@pytest.mark.parametrize("text", ["made by one, opened by the other", "pässwörd 鍵 🔑", "x" * 960])
def test_a_text_made_by_quelt_opens_in_python_and_the_other_way_round(tmp_path: Path, store: Store,
                                                                      text: str) -> None:
    line = quelt_on(tmp_path, "encrypt", text=text).rstrip("\n")
    assert store.decrypt(line) == text
    assert quelt_on(tmp_path, "decrypt", text=store.encrypt(text) + "\n") == text + "\n"


def test_a_rotation_in_python_is_seen_by_quelt_and_older_texts_still_open(tmp_path: Path, store: Store) -> None:
    before = store.encrypt("under key 1")
    assert store.rotate() == 2
    assert store.decrypt(before) == "under key 1"
    keys = store.keys()
    assert [(key["id"], key["state"]) for key in keys] == [(1, "retired"), (2, "active")]
    assert keys[0]["retired"] is not None and keys[1]["retired"] is None
    assert json.loads(quelt_on(tmp_path, "status", "--json"))["active_key"] == 2


def test_status_is_what_quelt_status_json_prints(tmp_path: Path, store: Store) -> None:
    store.rotate()
    quelt_on(tmp_path, "rotate", "--every", "30")
    quelt_on(tmp_path, "rotate")
    ours = store.status()
    theirs = json.loads(quelt_on(tmp_path, "status", "--json"))
    assert ours["log_file"] == str(tmp_path / "quelt.log")
    assert theirs.pop("log_file") == str(tmp_path / "quelt-cli.log")
    del ours["log_file"]
    assert ours == theirs
    assert ours["active_key"] == 3 and ours["rotation_period_seconds"] == 30 * 86400
    assert json.loads(json.dumps(ours)) == ours


def test_status_of_a_store_in_a_key_file_s_custody_has_its_fingerprint(tmp_path: Path) -> None:
    folder = tmp_path / "store"
    quelt_on(folder, "init", "--wrap", f"file:{tmp_path / 'custody.key'}", "--new-key")
    with Store.in_folder(folder) as store:
        ours = store.status()
    theirs = json.loads(quelt_on(folder, "status", "--json"))
    assert ours["custody"] == theirs["custody"] == f"file:{tmp_path / 'custody.key'}"
    assert ours["custody_fingerprint"] == theirs["custody_fingerprint"]
    assert len(ours["custody_fingerprint"]) == 32
