"""Fixtures of the Python package's tests: a Store in a folder of its own, quelt, and a second process
for what needs a second key store (the library keeps one per process)."""

import os
import subprocess
import sys
from pathlib import Path
from typing import Iterator, List

import pytest

import quelthavenvorn

HERE = Path(__file__).resolve().parent
# The library's debug lines stay in the log files, off the tests' output.
os.environ["QUELT_LOG_STDOUT"] = "0"


def quelt_program() -> str:
    program = os.environ.get("QUELT_PROGRAM", "")
    if not program:
        pytest.skip("QUELT_PROGRAM names no quelt")
    return program


@pytest.fixture
def store(tmp_path: Path) -> Iterator[quelthavenvorn.Store]:
    opened = quelthavenvorn.Store.in_folder(tmp_path)
    yield opened
    opened.close()


def run_quelt(*arguments: str, text: str = "", check: bool = True) -> subprocess.CompletedProcess:
    """quelt with arguments; its standard input is text."""
    done = subprocess.run([quelt_program(), *arguments], input=text.encode("utf-8"), capture_output=True,
                          timeout=60, check=False)
    if check and done.returncode != 0:
        raise AssertionError(f"quelt {' '.join(arguments)}: exit {done.returncode}: {done.stderr.decode()}")
    return done


def other_store(folder: Path, *steps: str) -> List[str]:
    """Runs store_host.py in a process of its own on the store in folder: each step is "encrypt:TEXT",
    "decrypt:BASE64" or "rotate"; gives one line of output per step."""
    done = subprocess.run([sys.executable, str(HERE / "store_host.py"), str(folder), *steps], capture_output=True,
                          text=True, timeout=60, check=False)
    assert done.returncode == 0, done.stderr
    return done.stdout.splitlines()
