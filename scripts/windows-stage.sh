#!/usr/bin/env bash
# The Windows stage: installs what the cross build needs, builds the Windows
# dependencies (once), configures and builds the "windows" preset and runs its
# tests under Wine. Exits non-zero on the first failure.
#
# usage: scripts/windows-stage.sh     (from anywhere; root for missing packages)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=build/windows
deps=build/windows-deps
jobs=$(nproc 2>/dev/null || echo 2)
stage_start=$(date +%s)

say() { printf '== windows stage: %s\n' "$*"; }
elapsed() { echo $(($(date +%s) - $1)); }

# --- packages -----------------------------------------------------------------

packages=(mingw-w64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
          wine64 dpkg-dev perl make cmake googletest libcli11-dev)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done

need_update=false
if [ "${#missing[@]}" -gt 0 ]; then
  say "installing ${missing[*]}"
  need_update=true
fi

# OpenSSL for Windows is built from Debian's source package: apt needs a
# deb-src entry, but only until the build is done.
src_list=/etc/apt/sources.list.d/quelt-deb-src.sources
if [ ! -f "$deps/prefix/.openssl.stamp" ] && ! apt-cache showsrc openssl 2>/dev/null | grep -q '^Version:'; then
  say "adding deb-src entries for bookworm and bookworm-security ($src_list)"
  if [ "$(id -u)" != 0 ]; then
    echo "windows stage: adding $src_list needs root" >&2
    exit 1
  fi
  cat >"$src_list" <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  need_update=true
fi

if [ "$need_update" = true ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "windows stage: installing packages needs root: ${missing[*]}" >&2
    exit 1
  fi
  say "apt-get update"
  apt-get update -qq
  if [ "${#missing[@]}" -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
fi

# --- dependencies and Wine ----------------------------------------------------------

step=$(date +%s)
say "dependencies in $deps"
sh cmake/windows/build-deps.sh "$deps"
say "dependencies ready ($(elapsed "$step") s)"

step=$(date +%s)
sh cmake/windows/wine-prefix.sh "$build/wine"
say "Wine prefix ready ($(elapsed "$step") s)"

# --- build and test -----------------------------------------------------------------

step=$(date +%s)
configure=(cmake --preset windows)
# The cross-platform test decrypts on Windows what the Linux build encrypted
# and the other way round; it needs the Linux quelt of the default preset.
linux_quelt=$root/build/default/tools/quelt/quelt
if [ -x "$linux_quelt" ]; then
  configure+=("-DQUELT_LINUX_QUELT=$linux_quelt")
else
  say "no Linux quelt at build/default: the cross-platform test is skipped"
fi
say "configure: ${configure[*]}"
"${configure[@]}"
say "build with $jobs jobs"
cmake --build --preset windows -j "$jobs"
say "built ($(elapsed "$step") s)"

step=$(date +%s)
# Test folders of an earlier run may hold paths too long for the tests' own cleanup under Wine.
find "$build/tests" -maxdepth 2 -type d -name tmp -prune -exec rm -rf {} + 2>/dev/null || true
say "ctest --preset windows"
ctest --preset windows -j "$jobs"
say "tests passed ($(elapsed "$step") s)"
say "done in $(elapsed "$stage_start") s"
