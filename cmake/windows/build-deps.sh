#!/bin/sh
# Cross-builds the Windows dependencies into one prefix:
#   OpenSSL libcrypto (static) from Debian's own source package of the OpenSSL
#   the Linux build uses, and GoogleTest from /usr/src/googletest.
# Each is built once; a stamp file in the prefix marks it done.
#
# usage: build-deps.sh <deps-dir>     (e.g. build/windows-deps)
set -eu

deps=${1:?usage: build-deps.sh <deps-dir>}
mkdir -p "$deps"
deps=$(cd "$deps" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
prefix=$deps/prefix
src=$deps/src
jobs=$(nproc 2>/dev/null || echo 2)
host=x86_64-w64-mingw32

say() { printf 'windows-deps: %s\n' "$*"; }

mkdir -p "$prefix" "$src"

# --- OpenSSL ----------------------------------------------------------------

# The version Linux links against; if Debian's archive no longer carries its
# source, the newest source of the same upstream series (3.0.x) is used.
pick_openssl_versions() {
    installed=$(dpkg-query -W -f='${Version}' libssl-dev 2>/dev/null || true)
    series=$(printf '%s' "$installed" | sed -n 's/^\([0-9]*\.[0-9]*\)\..*/\1/p')
    [ -n "$series" ] || series=3.0
    [ -n "$installed" ] && printf '%s\n' "$installed"
    apt-cache showsrc openssl 2>/dev/null | sed -n 's/^Version: //p' \
        | grep "^$series\." | sort -r -V
}

fetch_openssl() {
    cd "$src"
    for v in $(pick_openssl_versions | awk '!seen[$0]++'); do
        say "fetching Debian source openssl=$v"
        if apt-get source --download-only "openssl=$v" >"$src/apt-source.log" 2>&1; then
            dsc=$(ls "$src"/openssl_"$(printf '%s' "$v" | sed 's/^[0-9]*://')".dsc 2>/dev/null || true)
            if [ -n "$dsc" ]; then
                echo "$v" >"$src/openssl.version"
                return 0
            fi
        fi
        # Drop what a failed fetch left, an upstream tarball of 15 MB say.
        rm -f "$src"/openssl_"$(printf '%s' "$v" | sed 's/^[0-9]*://; s/-[^-]*$//')".orig.tar.*
        say "openssl=$v not available, trying the next"
    done
    say "no Debian source of openssl could be fetched (is a deb-src entry configured?)"
    cat "$src/apt-source.log" >&2 || true
    return 1
}

build_openssl() {
    if [ -f "$prefix/.openssl.stamp" ]; then
        say "OpenSSL already built ($(cat "$prefix/.openssl.stamp"))"
        return 0
    fi
    [ -f "$src/openssl.version" ] || fetch_openssl
    v=$(cat "$src/openssl.version")
    upstream=$(printf '%s' "$v" | sed 's/^[0-9]*://; s/-[^-]*$//')
    tree=$src/openssl-$upstream
    if [ ! -d "$tree" ]; then
        say "unpacking openssl $v with Debian's patches"
        # Without debian-keyring dpkg-source cannot check the maintainer's
        # signature on the .dsc and says "gpgv: Can't check signature: No
        # public key". That check adds nothing here: apt-get source has
        # already checked every file against the archive's signed index. Its
        # lines go to a log, shown when the unpacking fails.
        (cd "$src" && dpkg-source -x "openssl_$(printf '%s' "$v" | sed 's/^[0-9]*://').dsc") \
            >"$deps/openssl-unpack.log" 2>&1 || { cat "$deps/openssl-unpack.log" >&2; return 1; }
        if grep -q "Can't check signature" "$deps/openssl-unpack.log"; then
            say "unpacked; the .dsc's own signature is not checked without debian-keyring, apt checked the files against the archive's signed index ($deps/openssl-unpack.log)"
        fi
    fi
    cd "$tree"
    say "configuring OpenSSL $upstream for mingw64 (static libcrypto only)"
    # Only what libcrypto needs: no shared libs, no tests, no
    # loadable modules or engines. Deprecated APIs stay: RAND_screen is one.
    ./Configure mingw64 --cross-compile-prefix=$host- \
        --prefix="$prefix" --libdir=lib --openssldir="$prefix/ssl" \
        no-shared no-tests no-module no-dso no-engine \
        no-legacy no-ui-console no-autoload-config \
        >"$deps/openssl-configure.log" 2>&1 \
        || { cat "$deps/openssl-configure.log" >&2; return 1; }
    say "building libcrypto with $jobs jobs"
    make -j"$jobs" build_libs >"$deps/openssl-build.log" 2>&1 \
        || { tail -40 "$deps/openssl-build.log" >&2; return 1; }
    make install_dev >"$deps/openssl-install.log" 2>&1 \
        || { tail -40 "$deps/openssl-install.log" >&2; return 1; }
    echo "$v" >"$prefix/.openssl.stamp"
    say "OpenSSL $v installed in $prefix"
}

# --- GoogleTest ---------------------------------------------------------------

build_gtest() {
    if [ -f "$prefix/.gtest.stamp" ]; then
        say "GoogleTest already built"
        return 0
    fi
    [ -d /usr/src/googletest ] || { say "/usr/src/googletest is missing (apt-get install googletest)"; return 1; }
    say "building GoogleTest from /usr/src/googletest"
    rm -rf "$deps/gtest-build"
    cmake -S /usr/src/googletest -B "$deps/gtest-build" \
        -DCMAKE_TOOLCHAIN_FILE="$here/../toolchain-mingw64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DBUILD_GMOCK=ON -Dgtest_force_shared_crt=ON -Dgtest_disable_pthreads=OFF \
        >"$deps/gtest-configure.log" 2>&1 \
        || { cat "$deps/gtest-configure.log" >&2; return 1; }
    cmake --build "$deps/gtest-build" -j"$jobs" >"$deps/gtest-build.log" 2>&1 \
        || { tail -40 "$deps/gtest-build.log" >&2; return 1; }
    cmake --install "$deps/gtest-build" >"$deps/gtest-install.log" 2>&1 \
        || { tail -40 "$deps/gtest-install.log" >&2; return 1; }
    touch "$prefix/.gtest.stamp"
    say "GoogleTest installed in $prefix"
}

build_openssl
build_gtest
