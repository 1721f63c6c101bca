#!/usr/bin/env bash
# The main job: on a fresh Debian 12 machine, install what is missing, build,
# and show quelthavenvorn at work through quelt in a temporary key store:
# encrypt a text, print its Base64, decrypt it, show the key-store status.
set -euo pipefail
cd "$(dirname "$0")/.."

say() { echo "demo: $*"; }

say "installing what the build needs (scripts/setup.sh)"
bash scripts/setup.sh

# Only what the demo runs, on every core, in a folder of its own: the tests
# and benchmarks of the presets are not needed here, and build/default stays
# the test presets' own.
say "configuring and building quelt, its libraries and its man page in build/demo (no tests, no benchmarks)"
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELT_BUILD_TESTS=OFF -DQUELT_BUILD_BENCHMARKS=OFF
cmake --build build/demo -j "$(nproc)" --target quelthavenvorn vorn tolq quelt

quelt=build/demo/tools/quelt/quelt
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
store=$scratch/store
log=$scratch/quelt.log
text="Meet me at the old mill at nine"

echo
say "temporary key store: $store (removed at the end)"
say "the text:         $text"
base64=$(printf '%s' "$text" | "$quelt" encrypt --store "$store" --log "$log")
say "its Base64 text:  $base64"
plain=$(printf '%s\n' "$base64" | "$quelt" decrypt --store "$store" --log "$log")
say "decrypted:        $plain"
if [ "$plain" != "$text" ]; then
  say "FAILED: the decrypted text differs from the original" >&2
  exit 1
fi

echo
say "key-store status (quelt status):"
"$quelt" status --store "$store" --log "$log" | sed 's/^/  /'

echo
say "after a key rotation, the old Base64 text still decrypts:"
"$quelt" rotate --store "$store" --log "$log" | sed 's/^/  /'
again=$(printf '%s\n' "$base64" | "$quelt" decrypt --store "$store" --log "$log")
say "decrypted again:  $again"
[ "$again" = "$text" ] || { say "FAILED: the old text no longer decrypts" >&2; exit 1; }

echo
say "the library's debug log has $(wc -l <"$log") lines; the last three:"
tail -n 3 "$log" | sed 's/^/  /'
echo
say "done. Try it yourself: $quelt --help"
say "install it with its man page: cmake --install build/demo --prefix \"\$HOME/.local\"; then see README.md for building a host against it"
