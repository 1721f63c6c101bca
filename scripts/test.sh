#!/usr/bin/env bash
# Builds and runs every test: Linux (optimised), one short run of every
# benchmark, Linux under AddressSanitizer and UndefinedBehaviorSanitizer, the
# multi-threaded tests under ThreadSanitizer, the fuzz targets with a fixed
# seed and number of runs each, and the Windows build under Wine.
# Installs what is missing first. Fails on the first failing stage.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
stage() { printf '\n== %s\n' "$*"; }

bash scripts/setup.sh

for preset in default asan; do
  stage "Linux build and tests: preset $preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
  if [ "$preset" = default ]; then
    # In the build just made; figures from one short repetition mean
    # nothing, so no target is checked: the run only keeps them working.
    stage "Benchmarks: each once, briefly (bench/run --smoke); a benchmark that fails fails the stage"
    bench/run --smoke --jobs "$jobs"
  fi
done

# The preset runs only the tests labelled "threads" (each test program lists
# them in THREAD_TESTS), with TSAN_OPTIONS halt_on_error=1, so any report fails the stage.
stage "Linux build and tests under ThreadSanitizer: preset tsan, the multi-threaded and release-race tests; any report fails"
cmake --preset tsan
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$jobs"

# A fixed seed and number of runs on the committed seeds: the same commit
# always gives the same result. Random campaigns: bash scripts/fuzz.sh SECONDS.
stage "Fuzzing: three libFuzzer targets under ASan and UBSan, a fixed seed and number of runs each, side by side; any report fails"
bash scripts/fuzz.sh --repeatable

if [ -f scripts/windows-stage.sh ]; then
  stage "Windows build and tests under Wine"
  bash scripts/windows-stage.sh
fi

stage "all tests passed"
