#!/usr/bin/env bash
# One key store, two platforms: texts encrypted by the Linux quelt decrypt in
# the Windows quelt.exe under Wine and the other way round, with the same
# key-store files, and a store that either side created or rewrote (a
# rotation) serves the other.
# usage: cross_platform.sh <linux quelt> <quelt.exe> <wine> <work dir>
set -euo pipefail
linux=$1
windows=$2
wine=$3
work=$4
rm -rf "$work"
mkdir -p "$work"
failed=0

lin() { "$linux" "$@" --log "$work/linux.log"; }
# Z: is Wine's drive for the Unix root.
win() {
  local command=$1
  shift
  "$wine" "$windows" "$command" --store "Z:$1" --log "Z:$work/windows.log"
}

# Decrypted text as the program printed it, without the newline (\n or \r\n) it ends with.
text_of() { tr -d '\r'; }

expect() {
  local what=$1 want=$2 got=$3
  if [ "$got" != "$want" ]; then
    printf 'FAILED %s: wanted [%s], got [%s]\n' "$what" "$want" "$got"
    failed=1
  else
    printf 'ok %s\n' "$what"
  fi
}

# A store made by Linux, rotated by Windows.
a=$work/store-a
c1=$(printf 'made on Linux' | lin encrypt --store "$a")
expect "Linux -> Windows" "made on Linux" "$(printf '%s\n' "$c1" | win decrypt "$a" | text_of)"
win rotate "$a" >/dev/null
c2=$(printf 'made on Windows' | win encrypt "$a" | text_of)
expect "Windows -> Linux" "made on Windows" "$(printf '%s\n' "$c2" | lin decrypt --store "$a")"
expect "Linux text after a Windows rotation" "made on Linux" "$(printf '%s\n' "$c1" | lin decrypt --store "$a")"

# A store made by Windows; quelt.exe's own round trip first.
b=$work/store-b
c3=$(printf 'round trip' | win encrypt "$b" | text_of)
expect "Windows round trip" "round trip" "$(printf '%s\n' "$c3" | win decrypt "$b" | text_of)"
expect "Windows store read by Linux" "round trip" "$(printf '%s\n' "$c3" | lin decrypt --store "$b")"
lin rotate --store "$b" >/dev/null
c4=$(printf 'after Linux rotation' | lin encrypt --store "$b")
expect "Linux rotation read by Windows" "after Linux rotation" "$(printf '%s\n' "$c4" | win decrypt "$b" | text_of)"

for file in "$a/keystore.qvk" "$b/keystore.qvk"; do
  if ! cmp -s "$file" "$file.bak"; then
    printf 'FAILED %s and its backup differ\n' "$file"
    failed=1
  fi
done
exit "$failed"
