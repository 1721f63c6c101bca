#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz, clang with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs the five of them side by side on
# copies of their seed corpora in fuzz/corpus, so the repository never
# changes. Two modes:
#
#   bash scripts/fuzz.sh --repeatable   # as in the test command: a fixed seed and number of runs each
#   bash scripts/fuzz.sh 60             # a random campaign: 60 s each (the default), another seed every time
#   bash scripts/fuzz.sh 3600           # an hour each
#
# The repeatable run gives one commit one result: libFuzzer with a fixed
# -seed and -runs, the seeds given in a sorted list instead of a folder's
# order, and no mutations from compared values (-use_cmp=0), since vorn
# compares times and addresses that differ from run to run.
#
# Fails when any target reports a crash, a leak, a sanitizer error or a
# timeout; the input that did it is kept in a folder outside the checkout,
# whose path is printed.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: $0 [--repeatable | seconds per target]" >&2
  exit 2
}
repeatable=0
seconds=60
case "${1:-}" in
  --repeatable) repeatable=1 ;;
  '') ;;
  *) [[ $1 =~ ^[1-9][0-9]*$ ]] || usage; seconds=$1 ;;
esac
[ $# -le 1 ] || usage
jobs=${JOBS:-$(nproc)}
seed=1

# name, the largest input, and the runs of the repeatable mode (about half a
# minute of each target on one core under the sanitizers). The largest
# inputs: a Base64 text a little past the longest that decryption reads;
# both key-store copies with room for a few dozen keys; a cipher text a
# little past the longest that fits the 1000-byte plain buffer; a home's row
# with room for a few dozen keys; a connection string a little past the
# longest that vorn takes.
targets=(decrypt_text:1400:250000 store_loader:4096:120000 tolq_decrypt:1100:4000000 home_row:3072:30000
         home_text:1100:300000)

echo "fuzz: building preset fuzz"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

work=$(mktemp -d "${TMPDIR:-/tmp}/quelt-fuzz.XXXXXX")
symbolizer=$(command -v llvm-symbolizer-14 || command -v llvm-symbolizer || true)
export ASAN_OPTIONS="detect_leaks=1${symbolizer:+:external_symbolizer_path=$symbolizer}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${symbolizer:+:external_symbolizer_path=$symbolizer}"

if [ "$repeatable" -eq 1 ]; then
  echo "fuzz: ${#targets[@]} targets, seed $seed and a fixed number of runs each, side by side; work folder $work"
else
  echo "fuzz: ${#targets[@]} targets, $seconds s each, side by side; work folder $work"
fi
pids=()
for entry in "${targets[@]}"; do
  IFS=: read -r name max_len runs <<<"$entry"
  mkdir -p "$work/$name/tmp" "$work/$name/corpus"
  cp -r "fuzz/corpus/$name" "$work/$name/seeds"
  if [ "$repeatable" -eq 1 ]; then
    find "$work/$name/seeds" -type f | LC_ALL=C sort | paste -sd, >"$work/$name/seeds.list"
    mode=(-seed="$seed" -runs="$runs" -use_cmp=0 -use_memmem=0 -reload=0 -seed_inputs=@"$work/$name/seeds.list")
    limit=1800
  else
    mode=(-max_total_time="$seconds" "$work/$name/seeds")
    limit=$((seconds + 300))
  fi
  # The library logs every call to standard output: -close_fd_mask=1 closes it
  # in the target, and the rest (libFuzzer's own lines) goes to the log. New
  # inputs go to the first folder, which starts empty.
  TMPDIR="$work/$name/tmp" timeout --kill-after=10 "$limit" \
    "build/fuzz/fuzz/quelt_fuzz_$name" "${mode[@]}" -timeout=10 -rss_limit_mb=2048 \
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
  reached=$(sed -n 's/^#[0-9]*[[:space:]]*DONE[[:space:]]*\(cov: [0-9]* ft: [0-9]*\).*/\1/p' "$log")
  artifacts=$(find "$work/$name" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \))
  if [ "$status" -ne 0 ] || [ -n "$artifacts" ] ||
     grep -qE '^(==[0-9]+==ERROR|SUMMARY: |fuzz: )|runtime error:' "$log"; then
    failed=1
    echo "fuzz: $name FAILED (exit $status) after ${execs:-?} runs; its log ends:"
    tail -n 60 "$log" | sed 's/^/    /'
    for artifact in $artifacts; do echo "fuzz: $name: failing input kept at $artifact"; done
  else
    echo "fuzz: $name: ${execs:-?} runs in ${took:-?} s (${rate:-?} exec/s), ${reached:-?}, no report"
  fi
done

if [ "$failed" -ne 0 ]; then
  echo "fuzz: FAILED; logs and inputs kept in $work"
  exit 1
fi
rm -rf "$work"
echo "fuzz: all targets passed"
