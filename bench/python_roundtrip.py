#!/usr/bin/env python3
"""What a round trip costs from Python: encryption and decryption of a 100-byte text through the package
quelthavenvorn (Store.encrypt and Store.decrypt), per call, beside the same round trip from C
(quelt_targets_bench's roundtrip_100B row) and beside the bare ctypes calls that the package makes.
Prints figures; sets no target.

usage: bench/python_roundtrip.py [--build DIR] [--calls N] [--repetitions N]
  --build  the build folder with the library and bench/quelt_targets_bench (default: build/default)
"""

import argparse
import ctypes
import os
import statistics
import subprocess
import sys
import tempfile
import timeit
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "bindings" / "python"))


def c_round_trip(build: Path) -> float:
    """roundtrip_100B of the C benchmark, in microseconds: the median of its own repetitions."""
    program = build / "bench" / "quelt_targets_bench"
    done = subprocess.run([str(program)], capture_output=True, text=True, check=True)
    for line in done.stdout.splitlines():
        fields = line.split("\t")
        if fields[:2] == ["row", "roundtrip_100B"]:
            return float(fields[2])
    raise SystemExit(f"{program} gave no roundtrip_100B row")


def main() -> None:
    options = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    options.add_argument("--build", type=Path, default=ROOT / "build" / "default")
    options.add_argument("--calls", type=int, default=3000)
    options.add_argument("--repetitions", type=int, default=15)
    arguments = options.parse_args()
    build = arguments.build.resolve()

    import quelthavenvorn  # after the path: the source tree's package, on the build's library

    # As in the C benchmark, the library's debug lines go to standard output, which is the null device.
    figures = os.fdopen(os.dup(1), "w")
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, 1)
    text = "s" * 100
    with tempfile.TemporaryDirectory(prefix="quelt-python-bench-") as folder:
        store = quelthavenvorn.Store.in_folder(folder, library=build)
        log = Path(folder) / "quelt.log"
        system = quelthavenvorn._library.load().system
        plain = text.encode()
        base64 = ctypes.create_string_buffer(quelthavenvorn.limits.BASE64_BUFFER_SIZE)
        block = ctypes.create_string_buffer(quelthavenvorn.BLOCK_SIZE)

        def package() -> None:
            store.decrypt(store.encrypt(text))

        def bare_ctypes() -> None:
            system.QueltClientVornEncrypt(plain, base64)
            system.QueltClientVornDecrypt(base64.value, block)

        package()
        bare_ctypes()
        timings = {"package": [], "ctypes": []}
        for _ in range(arguments.repetitions):
            for name, call in (("package", package), ("ctypes", bare_ctypes)):
                log.write_bytes(b"")  # the C benchmark empties its log between repetitions too
                timings[name].append(timeit.timeit(call, number=arguments.calls) / arguments.calls * 1e6)
        store.close()
    c_figure = c_round_trip(build)
    python_figure = statistics.median(timings["package"])
    ctypes_figure = statistics.median(timings["ctypes"])
    package_share = statistics.median(p - c for p, c in zip(timings["package"], timings["ctypes"]))

    rows = [
        ("python_roundtrip_100B", python_figure, "us", "Store.encrypt and Store.decrypt of 100 bytes, log file included"),
        ("ctypes_roundtrip_100B", ctypes_figure, "us", "the two C functions through ctypes alone, buffers made once"),
        ("c_roundtrip_100B", c_figure, "us", "the same from C: quelt_targets_bench's roundtrip_100B"),
        ("python_vs_c", python_figure / c_figure, "x", "no target; C's run is another process, after Python's"),
        ("python_minus_c", python_figure - c_figure, "us", "what the package and ctypes add per round trip"),
        ("package_minus_ctypes", package_share, "us", "the package's own share, side by side with ctypes alone"),
    ]
    print(f"bench/python_roundtrip.py: Python {sys.version.split()[0]}, {arguments.repetitions} x "
          f"{arguments.calls} round trips, median\n", file=figures)
    print(f"{'figure':<28} {'value':>14}  {'unit':<6} what", file=figures)
    for name, value, unit, what in rows:
        print(f"{name:<28} {value:>14.3f}  {unit:<6} {what}", file=figures)
    figures.flush()


if __name__ == "__main__":
    main()
