#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses it as a host developer
# would: a host program built through the CMake package and through
# pkg-config, and the installed quelt, each run once, with nothing but the
# prefix to go on (no LD_LIBRARY_PATH, no build tree).
# Arguments: the project's build directory, a scratch directory, cmake, the C
# compiler, and the build's C and linker flags (for a sanitizer build).
set -euo pipefail

build=$1 work=$2 cmake=$3 cc=$4 cflags=${5:-} ldflags=${6:-}
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
unset LD_LIBRARY_PATH QUELT_STORE

step() { echo "install-test: $*"; }
fail() { echo "install-test: FAILED: $*" >&2; exit 1; }

step "cmake --install into $prefix"
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }

libdir=$(dirname "$(find "$prefix" -name quelthavenvorn.pc)")/..
for file in include/quelthavenvorn.h include/callback_table.h include/companions.h include/vorn.h include/tolq.h \
            bin/quelt; do
  [ -e "$prefix/$file" ] || fail "$file was not installed"
done
for lib in libquelthavenvorn.so libvorn.so libtolq.so; do
  [ -e "$libdir/$lib" ] || fail "$lib was not installed"
done

step "host built with find_package(QueltHavenVorn)"
"$cmake" -S "$here/host" -B "$work/cmake-host" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >"$work/cmake-host.log" 2>&1 || { cat "$work/cmake-host.log"; fail "configure the CMake host"; }
"$cmake" --build "$work/cmake-host" >>"$work/cmake-host.log" 2>&1 || { cat "$work/cmake-host.log"; fail "build the CMake host"; }
mkdir -p "$work/store-cmake"
"$work/cmake-host/host" "$work/store-cmake" >/dev/null || fail "the CMake host's round trip"

step "host built with pkg-config"
flags=$(PKG_CONFIG_LIBDIR="$libdir/pkgconfig" PKG_CONFIG_PATH="" pkg-config --cflags --libs quelthavenvorn) \
  || fail "pkg-config does not know quelthavenvorn"
libpath=$(PKG_CONFIG_LIBDIR="$libdir/pkgconfig" pkg-config --variable=libdir quelthavenvorn)
# shellcheck disable=SC2086  # the flags are lists of words
"$cc" $cflags -o "$work/pc-host" "$here/host/host.c" $flags $ldflags -Wl,-rpath,"$libpath" || fail "build the pkg-config host"
mkdir -p "$work/store-pc"
"$work/pc-host" "$work/store-pc" >/dev/null || fail "the pkg-config host's round trip"

step "installed quelt, from a moved copy of the prefix"
cp -a "$prefix" "$work/moved"
rm -rf "$prefix"
quelt=$work/moved/bin/quelt
base64=$(printf 'moved text' | "$quelt" encrypt --store "$work/store-quelt" --log "$work/quelt.log") \
  || fail "installed quelt encrypt"
plain=$(printf '%s\n' "$base64" | "$quelt" decrypt --store "$work/store-quelt" --log "$work/quelt.log") \
  || fail "installed quelt decrypt"
[ "$plain" = "moved text" ] || fail "installed quelt gave '$plain'"

step "all passed"
