#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz, clang with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs the three of them side by side for the
# given number of seconds each (default 60), on copies of their seed corpora
# in fuzz/corpus, so the repository never changes. Fails when any target
# reports a crash, a leak, a sanitizer error or a timeout; the input that did
# it is kept in a folder outside the checkout, whose path is printed.
#
#   bash scripts/fuzz.sh          # 60 s each, as in the test command
#   bash scripts/fuzz.sh 3600     # an hour each
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [seconds per target]" >&2
  exit 2
fi
jobs=${JOBS:-$(nproc)}

# name, then the largest input: a Base64 text a little past the longest that
# decryption reads; both key-store copies with room for a few dozen keys; a
# cipher text a little past the longest that fits the 1000-byte plain buffer.
targets=(decrypt_text:1400 store_loader:4096 tolq_decrypt:1100)

echo "fuzz: building preset fuzz"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

work=$(mktemp -d "${TMPDIR:-/tmp}/quelt-fuzz.XXXXXX")
symbolizer=$(command -v llvm-symbolizer-14 || command -v llvm-symbolizer || true)
export ASAN_OPTIONS="detect_leaks=1${symbolizer:+:external_symbolizer_path=$symbolizer}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${symbolizer:+:external_symbolizer_path=$symbolizer}"

echo "fuzz: ${#targets[@]} targets, $seconds s each, side by side; work folder $work"
pids=()
for entry in "${targets[@]}"; do
  name=${entry%%:*}
  max_len=${entry#*:}
  mkdir -p "$work/$name/tmp"
  cp -r "fuzz/corpus/$name" "$work/$name/corpus"
  # The library logs every call to standard output: -close_fd_mask=1 closes it
  # in the target, and the rest (libFuzzer's own lines) goes to the log.
  TMPDIR="$work/$name/tmp" timeout --kill-after=10 $((seconds + 300)) \
    "build/fuzz/fuzz/quelt_fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="$max_len" -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$work/$name/" \
    "$work/$name/corpus" >/dev/null 2>"$work/$name.log" &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  name=${targets[$i]%%:*}
  log="$work/$name.log"
  status=0
  wait "${pids[$i]}" || status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log")
  artifacts=$(find "$work/$name" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \))
  if [ "$status" -ne 0 ] || [ -n "$artifacts" ] ||
     grep -qE '^(==[0-9]+==ERROR|SUMMARY: |fuzz: )|runtime error:' "$log"; then
    failed=1
    echo "fuzz: $name FAILED (exit $status) after ${execs:-?} runs; its log ends:"
    tail -n 60 "$log" | sed 's/^/    /'
    for artifact in $artifacts; do echo "fuzz: $name: failing input kept at $artifact"; done
  else
    echo "fuzz: $name: ${execs:-?} runs in ${took:-?} s (${rate:-?} exec/s), no report"
  fi
done

if [ "$failed" -ne 0 ]; then
  echo "fuzz: FAILED; logs and inputs kept in $work"
  exit 1
fi
rm -rf "$work"
echo "fuzz: all targets passed"
