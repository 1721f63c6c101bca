"""A store whose ring has a home in PostgreSQL: its status and home as quelt shows them, and a home that
went down. The server is the home tests' own (tests/home/pg_server.sh), on a Unix socket of its own."""

import json
import os
import shutil
import subprocess
import tempfile
from pathlib import Path
from typing import Iterator

import pytest

from quelthavenvorn import HomeUnreachableError, Store

from conftest import HERE, run_quelt

PG_SERVER = HERE.parent / "home" / "pg_server.sh"
VORN_E_HOME_UNREACHABLE = 0x1025


def pg_server(action: str, folder: Path) -> None:
    # The server is none of ours: a sanitizer's runtime preloaded for the tests stays out of it.
    environment = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
    subprocess.run(["sh", str(PG_SERVER), action, str(folder)], env=environment, check=True, timeout=60)


@pytest.fixture(scope="module")
def server() -> Iterator[Path]:
    if not Path("/usr/lib/postgresql/15/bin/initdb").exists():
        pytest.skip("no PostgreSQL 15 server (scripts/setup.sh installs postgresql-15)")
    # A short path: the server's socket lies in it, and a socket's path is at most 107 bytes.
    folder = Path(tempfile.mkdtemp(prefix="qpy-"))
    pg_server("start", folder / "pg")
    yield folder / "pg"
    pg_server("stop", folder / "pg")
    shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture
def home_store(tmp_path: Path, server: Path, request: pytest.FixtureRequest) -> Path:
    folder = tmp_path / "store"
    run_quelt("init", "--store", str(folder), "--log", str(tmp_path / "quelt-cli.log"), "--wrap",
              f"file:{tmp_path / 'custody.key'}", "--new-key", "--home",
              f"host={server}/sock dbname=postgres user=quelt", "--ring", f"py-{request.node.name[-20:]}")
    return folder


def test_status_of_a_store_with_a_home_is_what_quelt_status_json_prints(tmp_path: Path, home_store: Path) -> None:
    with Store.in_folder(home_store, log=tmp_path / "quelt.log") as store:
        ours = store.status()
        home = store.home()
    theirs = json.loads(run_quelt("status", "--json", "--store", str(home_store), "--log",
                                  str(tmp_path / "quelt-cli.log")).stdout)
    assert theirs["home"].pop("row_read_earlier") is False
    # Each read the row at its own moment.
    for status in (ours, theirs):
        assert status["home"].pop("row_read") is not None
        del status["log_file"]
    assert ours == theirs
    assert home is not None and home["row_status"] == 0 and home["ring"].startswith("py-")
    assert len(home["ring_id"]) == 32 and home["row_generation"] == home["cache_generation"] == 1


def test_a_home_that_went_down_refuses_a_rotation_and_still_serves_texts(tmp_path: Path, server: Path,
                                                                         home_store: Path) -> None:
    with Store.in_folder(home_store, log=tmp_path / "quelt.log") as store:
        line = store.encrypt("before the home went down")
        pg_server("down", server)
        try:
            assert store.decrypt(line) == "before the home went down"
            assert store.decrypt(store.encrypt("while it is down")) == "while it is down"
            with pytest.raises(HomeUnreachableError) as refused:
                store.rotate()
            assert refused.value.status == VORN_E_HOME_UNREACHABLE
            assert refused.value.text == "vorn: the key ring's home cannot be reached"
            home = store.home()
            assert home is not None and home["row_status"] == VORN_E_HOME_UNREACHABLE
        finally:
            pg_server("up", server)
        assert store.rotate() == 2
