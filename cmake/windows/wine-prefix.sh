#!/bin/sh
# Makes the Wine prefix the Windows tests run in, once (a stamp marks it done).
# usage: wine-prefix.sh <prefix-dir>
set -eu
prefix=${1:?usage: wine-prefix.sh <prefix-dir>}
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
if [ -f "$prefix/.quelt-ready" ]; then
    exit 0
fi
echo "wine-prefix: initialising $prefix"
export WINEPREFIX="$prefix" WINEDEBUG=-all
# No Mono or Gecko prompts: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=${QUELT_WINE:-/usr/lib/wine/wine64}
# wineboot's lines go to a log, shown when it fails. With wine64 alone (no
# wine32) it cannot set up the prefix's 32-bit half and says
# 'wine: failed to open L"C:\\windows\\syswow64\\rundll32.exe": c0000135';
# every test here is 64-bit, so that line means nothing to them.
log=$prefix/wineboot.log
if ! "$wine" wineboot --init >"$log" 2>&1; then
    cat "$log" >&2
    echo "wine-prefix: wineboot failed" >&2
    exit 1
fi
# wineboot returns before the server has written the registry out.
wineserver=${QUELT_WINESERVER:-/usr/lib/wine/wineserver}
"$wineserver" --wait || true
touch "$prefix/.quelt-ready"
if grep -q 'syswow64' "$log"; then
    echo "wine-prefix: ready; the 32-bit half is not set up without wine32, which no 64-bit test needs ($log)"
else
    echo "wine-prefix: ready"
fi
