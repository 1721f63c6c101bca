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
"$wine" wineboot --init
# wineboot returns before the server has written the registry out.
wineserver=${QUELT_WINESERVER:-/usr/lib/wine/wineserver}
"$wineserver" --wait || true
touch "$prefix/.quelt-ready"
echo "wine-prefix: ready"
