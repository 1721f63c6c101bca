#!/usr/bin/env bash
# Builds and runs every test: Linux (optimised), Linux under AddressSanitizer
# and UndefinedBehaviorSanitizer, and the Windows build under Wine.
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
done

if [ -f scripts/windows-stage.sh ]; then
  stage "Windows build and tests under Wine"
  bash scripts/windows-stage.sh
fi

stage "all tests passed"
