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

# The paths the docs name: P/lib/pkgconfig for PKG_CONFIG_PATH, P for CMAKE_PREFIX_PATH.
libdir=$prefix/lib
[ -f "$libdir/pkgconfig/quelthavenvorn.pc" ] || fail "lib/pkgconfig/quelthavenvorn.pc was not installed"
for file in quelthavenvorn.h quelthavenvorn.hpp quelthavenvorn_status.hpp vorn_status.h tolq_status.h \
            callback_table.h companions.h vorn_services.h vorn.h tolq.h; do
  [ -f "$prefix/include/quelthavenvorn/$file" ] || fail "include/quelthavenvorn/$file was not installed"
done
stray=$(find "$prefix/include" -mindepth 1 -maxdepth 1 ! -name quelthavenvorn)
[ -z "$stray" ] || fail "installed beside include/quelthavenvorn/: $stray"
for file in bin/quelt share/doc/quelthavenvorn/LICENSE share/man/man1/quelt.1; do
  [ -e "$prefix/$file" ] || fail "$file was not installed"
done
if command -v man >/dev/null 2>&1; then
  step "man -l on the installed man page"
  MANPAGER=cat MANWIDTH=80 man -l "$prefix/share/man/man1/quelt.1" 2>/dev/null | grep -q 'quelt' \
    || fail "man -l does not show the installed man page"
fi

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
# As the docs say: nothing but PKG_CONFIG_PATH=P/lib/pkgconfig.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
flags=$(pkg-config --cflags --libs quelthavenvorn) || fail "pkg-config does not know quelthavenvorn"
libpath=$(pkg-config --variable=libdir quelthavenvorn)
# shellcheck disable=SC2086  # the flags are lists of words
"$cc" $cflags -o "$work/pc-host" "$here/host/host.c" $flags $ldflags -Wl,-rpath,"$libpath" || fail "build the pkg-config host"
mkdir -p "$work/store-pc"
"$work/pc-host" "$work/store-pc" >/dev/null || fail "the pkg-config host's round trip"

step "C++ host built with pkg-config's quelthavenvorn-cxx"
flags=$(pkg-config --cflags --libs quelthavenvorn-cxx) || fail "pkg-config does not know quelthavenvorn-cxx"
c_flags=$(pkg-config --cflags --libs quelthavenvorn)
[ "$flags" = "$c_flags" ] || fail "quelthavenvorn-cxx gives '$flags', not what quelthavenvorn gives: '$c_flags'"
# shellcheck disable=SC2086  # the flags are lists of words
"$cxx" -std=c++17 $cxxflags -o "$work/pc-cxx-host" "$here/cxx_host/host.cpp" $flags $ldflags -Wl,-rpath,"$libpath" \
  || fail "build the pkg-config C++ host"
mkdir -p "$work/store-pc-cxx"
"$work/pc-cxx-host" "$work/store-pc-cxx" >/dev/null || fail "the pkg-config C++ host's round trip"
links_library_alone "$work/pc-cxx-host"

step "the example of docs/wrapper.md, built with its one-line command"
docs=$here/../../docs/wrapper.md
# The first C++ block after "## Example", and the c++ line of the block after "export PKG_CONFIG_PATH=".
awk '/^## Example/ { example = 1 } example && /^```cpp/ { inside = 1; next } inside && /^```/ { exit } inside' \
  "$docs" >"$work/myhost.cpp"
[ -s "$work/myhost.cpp" ] || fail "no example in $docs"
grep -q '^export PKG_CONFIG_PATH=P/lib/pkgconfig$' "$docs" || fail "$docs does not set PKG_CONFIG_PATH=P/lib/pkgconfig"
one_line=$(sed -n '/^export PKG_CONFIG_PATH=P\/lib\/pkgconfig$/{n;p;q}' "$docs")
case $one_line in
  'c++ -std=c++17 myhost.cpp '*) ;;
  *) fail "the line after export PKG_CONFIG_PATH in $docs is not the c++ command: '$one_line'" ;;
esac
# The build's own compiler and sanitizer flags in place of c++, the line otherwise as shown.
(cd "$work" && eval "\"\$cxx\" $cxxflags ${one_line#c++ } $ldflags -o myhost") || fail "the docs' one-line build: $one_line"
mkdir -p "$work/store-example"
out=$(QUELT_LOG_STDOUT=0 "$work/myhost" "$work/store-example" 2>"$work/myhost.err") || fail "the example: $(cat "$work/myhost.err")"
[ "$out" = "my secret" ] || fail "the example printed '$out' with QUELT_LOG_STDOUT=0, not 'my secret' alone"
grep -q '^-2: the plain text is longer than 960 bytes' "$work/myhost.err" || fail "the example's over-long text: $(cat "$work/myhost.err")"
out=$("$work/myhost" "$work/store-example" 2>/dev/null) || fail "the example, run again"
printf '%s\n' "$out" | grep -qx 'my secret' && printf '%s\n' "$out" | grep -q 'func:\[QueltClientVornInit\]' \
  || fail "without QUELT_LOG_STDOUT the debug lines and the text are not both on standard output: '$out'"
if QUELT_LOG_STDOUT=0 "$work/myhost" "$work/no-such-folder" >/dev/null 2>"$work/myhost.err"; then
  fail "the example ran in a folder that is not there"
fi
grep -qx "key store: vorn: the key store's folder does not exist" "$work/myhost.err" \
  || fail "the example in a missing folder said: $(cat "$work/myhost.err")"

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
