"""How the package finds the library, each case in a process of its own: a process loads it once."""

import os
import subprocess
import sys
from pathlib import Path
from typing import Dict, Optional

import pytest

BUILD_LIBRARY = os.environ.get("QUELTHAVENVORN_LIBRARY", "")


def folder_of_library() -> str:
    path = Path(BUILD_LIBRARY)
    return str(path if path.is_dir() else path.parent)


def python(code: str, environment: Dict[str, Optional[str]]) -> subprocess.CompletedProcess:
    env = dict(os.environ)
    for name, value in environment.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60,
                          check=False)


SHOW = "import quelthavenvorn, sys; print(quelthavenvorn.library_path())"
MISSING = "/nonexistent/libquelthavenvorn.so.1"


@pytest.fixture(autouse=True)
def posix_only() -> None:
    if sys.platform == "win32" or not BUILD_LIBRARY:
        pytest.skip("the cases name the build's POSIX library")


def test_the_environment_variable_names_the_library_s_folder() -> None:
    done = python(SHOW, {"QUELTHAVENVORN_LIBRARY": folder_of_library(), "LD_LIBRARY_PATH": None})
    assert done.returncode == 0, done.stderr
    assert Path(done.stdout.strip()).parent == Path(folder_of_library()).resolve()


def test_a_path_that_the_environment_variable_names_wrongly_is_an_error_not_a_search() -> None:
    # The library is on the loader's path too: the wrong name must not fall through to it.
    done = python(SHOW, {"QUELTHAVENVORN_LIBRARY": MISSING, "LD_LIBRARY_PATH": folder_of_library()})
    assert done.returncode != 0
    assert "LibraryError" in done.stderr and MISSING in done.stderr


def test_the_path_given_comes_before_the_environment_variable(tmp_path: Path) -> None:
    code = ("import quelthavenvorn, sys\n"
            f"store = quelthavenvorn.Store.in_folder({str(tmp_path)!r}, library={folder_of_library()!r})\n"
            "print(store.library_path); store.close()")
    done = python(code, {"QUELTHAVENVORN_LIBRARY": MISSING, "QUELT_LOG_STDOUT": "0"})
    assert done.returncode == 0, done.stderr
    assert Path(done.stdout.strip()).parent == Path(folder_of_library()).resolve()


def test_without_a_path_the_dynamic_loader_finds_it_by_its_soname() -> None:
    done = python(SHOW, {"QUELTHAVENVORN_LIBRARY": None, "LD_LIBRARY_PATH": folder_of_library(),
                         "PKG_CONFIG_PATH": None})
    assert done.returncode == 0, done.stderr
    assert Path(done.stdout.strip()).parent == Path(folder_of_library()).resolve()


def test_with_nothing_to_go_on_the_error_says_what_was_tried(tmp_path: Path) -> None:
    done = python(SHOW, {"QUELTHAVENVORN_LIBRARY": None, "LD_LIBRARY_PATH": None,
                         "PKG_CONFIG_PATH": str(tmp_path), "PKG_CONFIG_LIBDIR": str(tmp_path)})
    if done.returncode == 0:
        pytest.skip(f"this machine has the library installed: {done.stdout.strip()}")
    assert "the library quelthavenvorn was not found; set QUELTHAVENVORN_LIBRARY" in done.stderr
    assert "libquelthavenvorn.so.1 (the platform's library search)" in done.stderr


def test_pkg_config_s_libdir_is_the_last_place_looked_at(tmp_path: Path) -> None:
    (tmp_path / "quelthavenvorn.pc").write_text(f"libdir={folder_of_library()}\nName: quelthavenvorn\n"
                                                "Description: the build's\nVersion: 1.0.0\n")
    done = python(SHOW, {"QUELTHAVENVORN_LIBRARY": None, "LD_LIBRARY_PATH": None,
                         "PKG_CONFIG_PATH": str(tmp_path), "PKG_CONFIG_LIBDIR": str(tmp_path)})
    assert done.returncode == 0, done.stderr
    assert Path(done.stdout.strip()).parent == Path(folder_of_library()).resolve()


def test_a_second_copy_of_the_library_is_refused(tmp_path: Path) -> None:
    code = ("import quelthavenvorn\n"
            "quelthavenvorn.library_path()\n"
            f"quelthavenvorn.Store.in_folder({str(tmp_path)!r}, library={str(tmp_path)!r})")
    done = python(code, {"QUELTHAVENVORN_LIBRARY": folder_of_library()})
    assert done.returncode != 0
    assert "a process holds one copy of it" in done.stderr
