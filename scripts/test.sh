#!/usr/bin/env bash
# Builds and runs every test: Linux (optimised), one short run of every
# benchmark, Linux under AddressSanitizer and UndefinedBehaviorSanitizer, the
# multi-threaded tests under ThreadSanitizer, the fuzz targets with a fixed
# seed and number of runs each, and the Windows build under Wine.
# Installs what is missing first. Every stage runs even after one failed, so
# that one run tells all; a table at the end gives each stage's time and
# result, the failed tests by name and the skipped ones with their reason.
# Exits non-zero if any stage failed.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

jobs=$(nproc)
results=build/test-results
rm -rf "$results"
mkdir -p "$results"

stage_names=()
stage_seconds=()
stage_status=()

stage() { printf '\n== %s\n' "$*"; }

# run_stage NAME COMMAND...: runs the command as a stage of its own, in a
# subshell that stops at its first failing step.
run_stage() {
  local name=$1
  shift
  stage "$name"
  local start status
  start=$(date +%s)
  (set -e; "$@")
  status=$?
  stage_names+=("$name")
  stage_seconds+=($(($(date +%s) - start)))
  stage_status+=("$status")
  [ "$status" -eq 0 ] || printf '== stage failed (exit %s): %s\n' "$status" "$name"
}

# ctest's JUnit report of a stage, read by the summary for test names.
junit() { printf '%s/%s/%s.xml' "$root" "$results" "$1"; }

linux_preset() {
  local preset=$1
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs" --output-junit "$(junit "$preset")"
}

if ! bash scripts/setup.sh; then
  echo "setup failed: the Linux packages could not be installed, so nothing can be built" >&2
  exit 1
fi

run_stage "Linux build and tests: preset default" linux_preset default

# In the build just made; figures from one short repetition mean nothing, so
# no target is checked: the run only keeps them working.
if [ -x build/default/tools/quelt/quelt ]; then
  run_stage "Benchmarks: each once, briefly (bench/run --smoke); a benchmark that fails fails the stage" \
    bench/run --smoke --jobs "$jobs"
fi

run_stage "Linux build and tests: preset asan" linux_preset asan

# The preset runs only the tests labelled "threads" (each test program lists
# them in THREAD_TESTS), with TSAN_OPTIONS halt_on_error=1, so any report fails the stage.
run_stage "Linux build and tests under ThreadSanitizer: preset tsan, the multi-threaded and release-race tests; any report fails" \
  linux_preset tsan

# A fixed seed and number of runs on the committed seeds: the same commit
# always gives the same result. Random campaigns: bash scripts/fuzz.sh SECONDS.
run_stage "Fuzzing: the libFuzzer targets under ASan and UBSan, a fixed seed and number of runs each, side by side; any report fails" \
  bash scripts/fuzz.sh --repeatable

if [ -f scripts/windows-stage.sh ]; then
  run_stage "Windows build and tests under Wine" env QUELT_CTEST_JUNIT="$(junit windows)" bash scripts/windows-stage.sh
fi

python3 scripts/test_summary.py "$results" \
  "${#stage_names[@]}" "${stage_names[@]}" "${stage_seconds[@]}" "${stage_status[@]}"
exit $?
