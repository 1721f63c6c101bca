#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses it as a host developer
# would: a C host and a C++ host on the wrapper, each built through the CMake
# package and through pkg-config, and the installed quelt, each run once, with
# nothing but the prefix to go on (no LD_LIBRARY_PATH, no build tree). Checks
# on the way that every header is in the project's own include folder, that
# the three libraries carry versioned sonames and that the C++ hosts link
# quelthavenvorn alone.
# Arguments: the project's build directory, a scratch directory, cmake, the C
# compiler, the build's C and linker flags (for a sanitizer build), the C++
# compiler and the build's C++ flags.
set -euo pipefail

build=$1 work=$2 cmake=$3 cc=$4 cflags=${5:-} ldflags=${6:-} cxx=${7:-c++} cxxflags=${8:-}
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
unset LD_LIBRARY_PATH QUELT_STORE

step() { echo "install-test: $*"; }
fail() { echo "install-test: FAILED: $*" >&2; exit 1; }
# A host on the wrapper links quelthavenvorn alone: the wrapper calls no companion.
links_library_alone() {
  local needed
  needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(lib\(quelthavenvorn\|vorn\|tolq\)\.so[^]]*\)\]/\1/p' | tr '\n' ' ')
  [ "$needed" = "libquelthavenvorn.so.1 " ] || fail "$1 needs '$needed', not libquelthavenvorn.so.1 alone"
}

step "cmake --install into $prefix"
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }

libdir=$(dirname "$(find "$prefix" -name quelthavenvorn.pc)")/..
for file in quelthavenvorn.h quelthavenvorn.hpp quelthavenvorn_status.hpp vorn_status.h tolq_status.h \
            callback_table.h companions.h vorn_services.h vorn.h tolq.h; do
  [ -f "$prefix/include/quelthavenvorn/$file" ] || fail "include/quelthavenvorn/$file was not installed"
done
stray=$(find "$prefix/include" -mindepth 1 -maxdepth 1 ! -name quelthavenvorn)
[ -z "$stray" ] || fail "installed beside include/quelthavenvorn/: $stray"
for file in bin/quelt share/doc/quelthavenvorn/LICENSE; do
  [ -e "$prefix/$file" ] || fail "$file was not installed"
done

step "versioned sonames"
for name in quelthavenvorn vorn tolq; do
  [ -e "$libdir/lib$name.so" ] || fail "lib$name.so was not installed"
  soname=$(readelf -d "$libdir/lib$name.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = "lib$name.so.1" ] || fail "lib$name.so has the soname '$soname'"
  [ -e "$libdir/$soname" ] || fail "$soname was not installed"
done
# The installed quelt must find them through a path relative to itself.
runpath=$(readelf -d "$prefix/bin/quelt" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')
case $runpath in
  '$ORIGIN'*) ;;
  *) fail "the installed quelt's run path is '$runpath', not relative to its own folder" ;;
esac

step "host built with find_package(QueltHavenVorn)"
"$cmake" -S "$here/host" -B "$work/cmake-host" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >"$work/cmake-host.log" 2>&1 || { cat "$work/cmake-host.log"; fail "configure the CMake host"; }
"$cmake" --build "$work/cmake-host" >>"$work/cmake-host.log" 2>&1 || { cat "$work/cmake-host.log"; fail "build the CMake host"; }
mkdir -p "$work/store-cmake"
"$work/cmake-host/host" "$work/store-cmake" >/dev/null || fail "the CMake host's round trip"

step "C++ host on the wrapper, built with find_package(QueltHavenVorn)"
"$cmake" -S "$here/cxx_host" -B "$work/cmake-cxx-host" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >"$work/cmake-cxx-host.log" 2>&1 \
  || { cat "$work/cmake-cxx-host.log"; fail "configure the C++ host"; }
"$cmake" --build "$work/cmake-cxx-host" >>"$work/cmake-cxx-host.log" 2>&1 || { cat "$work/cmake-cxx-host.log"; fail "build the C++ host"; }
mkdir -p "$work/store-cxx"
"$work/cmake-cxx-host/cxx_host" "$work/store-cxx" >/dev/null || fail "the C++ host's round trip"
links_library_alone "$work/cmake-cxx-host/cxx_host"

step "host built with pkg-config"
flags=$(PKG_CONFIG_LIBDIR="$libdir/pkgconfig" PKG_CONFIG_PATH="" pkg-config --cflags --libs quelthavenvorn) \
  || fail "pkg-config does not know quelthavenvorn"
libpath=$(PKG_CONFIG_LIBDIR="$libdir/pkgconfig" pkg-config --variable=libdir quelthavenvorn)
# shellcheck disable=SC2086  # the flags are lists of words
"$cc" $cflags -o "$work/pc-host" "$here/host/host.c" $flags $ldflags -Wl,-rpath,"$libpath" || fail "build the pkg-config host"
mkdir -p "$work/store-pc"
"$work/pc-host" "$work/store-pc" >/dev/null || fail "the pkg-config host's round trip"

step "C++ host built with pkg-config's quelthavenvorn-cxx"
flags=$(PKG_CONFIG_LIBDIR="$libdir/pkgconfig" PKG_CONFIG_PATH="" pkg-config --cflags --libs quelthavenvorn-cxx) \
  || fail "pkg-config does not know quelthavenvorn-cxx"
c_flags=$(PKG_CONFIG_LIBDIR="$libdir/pkgconfig" PKG_CONFIG_PATH="" pkg-config --cflags --libs quelthavenvorn)
[ "$flags" = "$c_flags" ] || fail "quelthavenvorn-cxx gives '$flags', not what quelthavenvorn gives: '$c_flags'"
# shellcheck disable=SC2086  # the flags are lists of words
"$cxx" -std=c++17 $cxxflags -o "$work/pc-cxx-host" "$here/cxx_host/host.cpp" $flags $ldflags -Wl,-rpath,"$libpath" \
  || fail "build the pkg-config C++ host"
mkdir -p "$work/store-pc-cxx"
"$work/pc-cxx-host" "$work/store-pc-cxx" >/dev/null || fail "the pkg-config C++ host's round trip"
links_library_alone "$work/pc-cxx-host"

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
