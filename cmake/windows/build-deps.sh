#!/bin/sh
# Cross-builds the Windows dependencies into one prefix:
#   OpenSSL libcrypto and libssl (static) from Debian's own source package of
#   the OpenSSL the Linux build uses, libpq (static, with libpgcommon and
#   libpgport) from Debian's source package of PostgreSQL 15, and GoogleTest
#   from /usr/src/googletest.
# A stamp file per part in the prefix names the version it was built from; a
# part is built again, from scratch, only when the version wanted differs.
#
# usage: build-deps.sh <deps-dir>                  (e.g. build/windows-deps)
#        build-deps.sh --sources-needed <deps-dir>  prints the Debian source
#            packages that a build would have to ask the archive for, builds nothing
set -eu

sources_needed=false
if [ "${1:-}" = --sources-needed ]; then
    sources_needed=true
    shift
fi
deps=${1:?usage: build-deps.sh [--sources-needed] <deps-dir>}
mkdir -p "$deps"
deps=$(cd "$deps" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
prefix=$deps/prefix
src=$deps/src
jobs=$(nproc 2>/dev/null || echo 2)
host=x86_64-w64-mingw32

say() { printf 'windows-deps: %s\n' "$*"; }
now() { date +%s; }

mkdir -p "$prefix" "$src"

# --- versions and stamps --------------------------------------------------------

# A wanted version is either a Debian version (that of an installed package)
# or, when no package names one, a series such as "15.x": any version of it.

# The source version of an installed package, if its source package is $2.
installed_source_version() {
    dpkg-query -W -f='${db:Status-Status} ${source:Package} ${source:Version}\n' "$1" 2>/dev/null \
        | awk -v pkg="$2" '$1 == "installed" && $2 == pkg { print $3; exit }'
}

no_epoch() { printf '%s' "$1" | sed 's/^[0-9]*://'; }
upstream_of() { no_epoch "$1" | sed 's/-[^-]*$//'; }

# The series of a version: its first $2 numbers ("3.0" of 3.0.19-1, "15" of 15.18-0).
series_of() {
    no_epoch "$1" | awk -F. -v n="$2" '{ s = $1; for (i = 2; i <= n; i++) s = s "." $i; print s }'
}

in_series() { # version series
    case $(no_epoch "$1") in "$2".*) return 0 ;; *) return 1 ;; esac
}

# prefix/.<part>.stamp holds key=value lines: source (the Debian version built
# from), wanted (the version that was wanted then) and, for libpq, openssl
# (the OpenSSL source it was built against). A stamp of one bare line, as
# earlier builds wrote it, is the source version.
stamp_value() { # part key
    f=$prefix/.$1.stamp
    [ -f "$f" ] || return 0
    if [ "$2" = source ] && ! grep -q = "$f"; then
        head -n1 "$f"
        return 0
    fi
    sed -n "s/^$2=//p" "$f" | head -n1
}

write_stamp() { # part key=value...
    part=$1
    shift
    printf '%s\n' "$@" >"$prefix/.$part.stamp"
}

# Whether what the stamp says was built still serves the version wanted.
stamp_serves() { # part wanted
    built=$(stamp_value "$1" source)
    [ -n "$built" ] || return 1
    case $2 in
        *.x) in_series "$built" "${2%.x}" ;;
        *) [ "$built" = "$2" ] || [ "$(stamp_value "$1" wanted)" = "$2" ] ;;
    esac
}

# --- Debian sources -------------------------------------------------------------------

# The versions of a source package that the archive carries in a series, newest first.
archive_versions() { # package series
    apt-cache showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p' \
        | while read -r v; do if in_series "$v" "$2"; then echo "$v"; fi; done | sort -r -V -u
}

dsc_of() { echo "$src/$1_$(no_epoch "$2").dsc"; }

# Fetches one version of a source package into src/, or fails leaving nothing of it.
fetch_source() { # package version
    say "fetching Debian source $1=$2"
    if (cd "$src" && apt-get source --download-only "$1=$2") >"$src/apt-source.log" 2>&1 \
        && [ -f "$(dsc_of "$1" "$2")" ]; then
        return 0
    fi
    # Drop what a failed fetch left, an upstream tarball of 15 MB say.
    rm -f "$src/$1_$(upstream_of "$2").orig.tar."* "$src/$1_$(no_epoch "$2")".*
    say "$1=$2 not available"
    return 1
}

# Removes the fetched files and trees of every other version of a source package.
drop_other_sources() { # package version
    keep_dsc=$(basename "$(dsc_of "$1" "$2")")
    keep_debian="$1_$(no_epoch "$2").debian.tar."
    keep_orig="$1_$(upstream_of "$2").orig.tar."
    keep_tree="$1-$(upstream_of "$2")"
    for f in "$src/$1"_* "$src/$1"-*; do
        [ -e "$f" ] || continue
        case $(basename "$f") in
            "$keep_dsc" | "$keep_debian"* | "$keep_orig"* | "$keep_tree") ;;
            *) rm -rf "$f" ;;
        esac
    done
}

# A fresh tree of a fetched source, with Debian's patches applied.
unpack_source() { # package version part
    tree=$src/$1-$(upstream_of "$2")
    rm -rf "$tree"
    say "unpacking $1 $2 with Debian's patches"
    # Without debian-keyring dpkg-source cannot check the maintainer's
    # signature on the .dsc and says "gpgv: Can't check signature: No
    # public key". That check adds nothing here: apt-get source has
    # already checked every file against the archive's signed index. Its
    # lines go to a log, shown when the unpacking fails.
    (cd "$src" && dpkg-source -x "$(basename "$(dsc_of "$1" "$2")")") \
        >"$deps/$3-unpack.log" 2>&1 || { cat "$deps/$3-unpack.log" >&2; return 1; }
    if grep -q "Can't check signature" "$deps/$3-unpack.log"; then
        say "unpacked; the .dsc's own signature is not checked without debian-keyring, apt checked the files against the archive's signed index ($deps/$3-unpack.log)"
    fi
}

# Decides what to build a part from, when its stamp does not serve: prints the
# version, having fetched it, or "keep" when the version wanted cannot be had
# from the archive and the part is built from the same series.
choose_source() { # part package wanted series stale-for-another-reason
    part=$1 package=$2 wanted=$3 series=$4 other=$5
    case $wanted in *.x) exact= ;; *) exact=$wanted ;; esac
    if [ -n "$exact" ] && [ -f "$(dsc_of "$package" "$exact")" ]; then
        echo "$exact"
        return 0
    fi
    carried=$(archive_versions "$package" "$series")
    # A mirror may list a source that it no longer gives (404): then it does
    # not carry it either.
    if [ -n "$exact" ] && printf '%s\n' "$carried" | grep -qxF "$exact"; then
        fetch_source "$package" "$exact" >&2 && { echo "$exact"; return 0; }
    fi
    built=$(stamp_value "$part" source)
    if [ "$other" = false ] && [ -n "$built" ] && in_series "$built" "$series"; then
        echo keep
        return 0
    fi
    if [ -n "$built" ] && [ -f "$(dsc_of "$package" "$built")" ]; then
        echo "$built"
        return 0
    fi
    for v in $carried; do
        fetch_source "$package" "$v" >&2 && { echo "$v"; return 0; }
    done
    say "no Debian source of $package $series could be fetched (is a deb-src entry configured?)" >&2
    cat "$src/apt-source.log" >&2 2>/dev/null || true
    return 1
}

# --- OpenSSL ----------------------------------------------------------------

# The version Linux links against; if Debian's archive no longer carries its
# source, the newest source of the same upstream series (3.0.x).
openssl_wanted() {
    v=$(installed_source_version libssl-dev openssl)
    if [ -n "$v" ]; then echo "$v"; else echo 3.0.x; fi
}

openssl_current() { stamp_serves openssl "$(openssl_wanted)"; }

build_openssl() {
    wanted=$(openssl_wanted)
    if openssl_current; then
        say "OpenSSL already built ($(stamp_value openssl source))"
        return 0
    fi
    series=$(series_of "${wanted%.x}" 2)
    built=$(stamp_value openssl source)
    [ -z "$built" ] || say "OpenSSL built from $built, $wanted wanted"
    start=$(now)
    v=$(choose_source openssl openssl "$wanted" "$series" false)
    if [ "$v" = keep ]; then
        say "openssl $wanted cannot be had from the archive: keeping the build of $built, same series $series"
        write_stamp openssl "source=$built" "wanted=$wanted"
        return 0
    fi
    drop_other_sources openssl "$v"
    rm -f "$src/openssl.version"
    unpack_source openssl "$v" openssl
    cd "$tree"
    say "configuring OpenSSL $(upstream_of "$v") for mingw64 (static libcrypto and libssl)"
    # Only what the libraries need: no shared libs, no tests, no
    # loadable modules or engines. Deprecated APIs stay: RAND_screen is one.
    ./Configure mingw64 --cross-compile-prefix=$host- \
        --prefix="$prefix" --libdir=lib --openssldir="$prefix/ssl" \
        no-shared no-tests no-module no-dso no-engine \
        no-legacy no-ui-console no-autoload-config \
        >"$deps/openssl-configure.log" 2>&1 \
        || { cat "$deps/openssl-configure.log" >&2; return 1; }
    say "building libcrypto and libssl with $jobs jobs"
    make -j"$jobs" build_libs >"$deps/openssl-build.log" 2>&1 \
        || { tail -40 "$deps/openssl-build.log" >&2; return 1; }
    rm -rf "$prefix/include/openssl" "$prefix/lib/libcrypto.a" "$prefix/lib/libssl.a" \
        "$prefix/lib/pkgconfig/libcrypto.pc" "$prefix/lib/pkgconfig/libssl.pc" "$prefix/lib/pkgconfig/openssl.pc"
    make install_dev >"$deps/openssl-install.log" 2>&1 \
        || { tail -40 "$deps/openssl-install.log" >&2; return 1; }
    write_stamp openssl "source=$v" "wanted=$wanted"
    say "OpenSSL $v installed in $prefix ($(($(now) - start)) s)"
}

# --- libpq --------------------------------------------------------------------

# The installed PostgreSQL 15's version (the server the tests run, or the
# client library); with neither, any 15.x, the newest the archive has.
libpq_wanted() {
    v=$(installed_source_version postgresql-15 postgresql-15)
    [ -n "$v" ] || v=$(installed_source_version libpq-dev postgresql-15)
    if [ -n "$v" ]; then echo "$v"; else echo 15.x; fi
}

# Built against another OpenSSL than the prefix now holds.
libpq_openssl_changed() {
    [ "$(stamp_value libpq openssl)" != "$(stamp_value openssl source)" ]
}

libpq_current() { stamp_serves libpq "$(libpq_wanted)" && ! libpq_openssl_changed; }

build_libpq() {
    wanted=$(libpq_wanted)
    if libpq_current; then
        say "libpq already built ($(stamp_value libpq source))"
        return 0
    fi
    series=$(series_of "${wanted%.x}" 1)
    built=$(stamp_value libpq source)
    other=false
    if [ -n "$built" ] && libpq_openssl_changed; then
        other=true
        say "libpq built against OpenSSL $(stamp_value libpq openssl), the prefix has $(stamp_value openssl source)"
    elif [ -n "$built" ]; then
        say "libpq built from $built, $wanted wanted"
    fi
    start=$(now)
    v=$(choose_source libpq postgresql-15 "$wanted" "$series" "$other")
    if [ "$v" = keep ]; then
        say "postgresql-15 $wanted cannot be had from the archive: keeping the build of $built, same series $series"
        write_stamp libpq "source=$built" "wanted=$wanted" "openssl=$(stamp_value libpq openssl)"
        return 0
    fi
    drop_other_sources postgresql-15 "$v"
    unpack_source postgresql-15 "$v" libpq
    build=$deps/libpq-build
    rm -rf "$build"
    mkdir -p "$build"
    cd "$build"
    say "configuring libpq $(upstream_of "$v") for $host (the client alone, with OpenSSL from the prefix)"
    # No --prefix: configure's paths end up in the library (the system-wide
    # pg_service.conf folder), and this machine's have no meaning on Windows.
    # pkg-config is kept to the prefix, so that nothing of the Linux host's is
    # taken; the source names that __FILE__ puts in the objects (OpenSSL's
    # free macros use it) lose this machine's folder.
    configured=$(now)
    PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig "$tree/configure" --host=$host \
        --with-ssl=openssl --without-readline --without-zlib --without-icu \
        CFLAGS="-O2 -ffile-prefix-map=$src/=" CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" \
        >"$deps/libpq-configure.log" 2>&1 \
        || { tail -40 "$deps/libpq-configure.log" >&2; return 1; }
    # On Windows libpq's libpq.a is the import library of libpq.dll. The
    # static library is made here from libpq's objects, without its version
    # resource (WIN32RES), which would name the DLL it is linked into libpq.
    printf 'quelt-objs:\n\t@echo $(OBJS)\n' >"$build/objs.mk"
    objs=$(make -s -C src/interfaces/libpq -f Makefile -f "$build/objs.mk" WIN32RES= quelt-objs)
    # Only what libpq links: the generated headers, the shared-library
    # flavours of libpgport and libpgcommon, and libpq's objects; nothing of
    # the server, its tools or the docs, and no libpq.dll.
    say "building libpq with $jobs jobs (configured in $(($(now) - configured)) s)"
    { make -j"$jobs" -C src/backend generated-headers \
        && make -j"$jobs" -C src/port libpgport_shlib.a \
        && make -j"$jobs" -C src/common libpgcommon_shlib.a \
        && make -j"$jobs" -C src/interfaces/libpq $objs; } >"$deps/libpq-build.log" 2>&1 \
        || { tail -40 "$deps/libpq-build.log" >&2; return 1; }
    rm -f "$prefix/include/libpq-fe.h" "$prefix/include/libpq-events.h" "$prefix/include/postgres_ext.h" \
        "$prefix/include/pg_config_ext.h" "$prefix/include/libpq/libpq-fs.h" \
        "$prefix/lib/libpq.a" "$prefix/lib/libpgcommon_shlib.a" "$prefix/lib/libpgport_shlib.a"
    mkdir -p "$prefix/include/libpq" "$prefix/lib"
    (cd src/interfaces/libpq && $host-ar crs "$prefix/lib/libpq.a" $objs) \
        || { say "making libpq.a from $objs failed"; return 1; }
    # libpq for Windows has a small pthread of its own (pthread-win32.c, its
    # own types); linked into a DLL that also has winpthreads (std::thread
    # under mingw's posix threads) the names would clash, so libpq's get names
    # of their own, in its calls too.
    for name in pthread_self pthread_setspecific pthread_getspecific pthread_mutex_init pthread_mutex_lock \
        pthread_mutex_unlock; do
        echo "$name pq_$name"
    done >"$build/pthread-names"
    $host-objcopy --redefine-syms="$build/pthread-names" "$prefix/lib/libpq.a" \
        || { say "renaming libpq's pthread functions failed"; return 1; }
    install -m 644 src/common/libpgcommon_shlib.a src/port/libpgport_shlib.a "$prefix/lib/"
    install -m 644 "$tree/src/interfaces/libpq/libpq-fe.h" "$tree/src/interfaces/libpq/libpq-events.h" \
        "$tree/src/include/postgres_ext.h" src/include/pg_config_ext.h "$prefix/include/"
    install -m 644 "$tree/src/include/libpq/libpq-fs.h" "$prefix/include/libpq/"
    write_stamp libpq "source=$v" "wanted=$wanted" "openssl=$(stamp_value openssl source)"
    say "libpq $v installed in $prefix ($(($(now) - start)) s)"
}

# --- GoogleTest ---------------------------------------------------------------

gtest_wanted() { installed_source_version googletest googletest; }

gtest_current() { [ -n "$(gtest_wanted)" ] && [ "$(stamp_value gtest source)" = "$(gtest_wanted)" ]; }

build_gtest() {
    [ -d /usr/src/googletest ] || { say "/usr/src/googletest is missing (apt-get install googletest)"; return 1; }
    wanted=$(gtest_wanted)
    if gtest_current; then
        say "GoogleTest already built ($wanted)"
        return 0
    fi
    built=$(stamp_value gtest source)
    say "building GoogleTest $wanted from /usr/src/googletest${built:+ (built from $built before)}"
    start=$(now)
    rm -rf "$deps/gtest-build" "$prefix/include/gtest" "$prefix/include/gmock" "$prefix/lib/cmake/GTest" \
        "$prefix/lib/libgtest.a" "$prefix/lib/libgtest_main.a" "$prefix/lib/libgmock.a" "$prefix/lib/libgmock_main.a" \
        "$prefix/lib/pkgconfig/gtest.pc" "$prefix/lib/pkgconfig/gtest_main.pc" \
        "$prefix/lib/pkgconfig/gmock.pc" "$prefix/lib/pkgconfig/gmock_main.pc"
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
    write_stamp gtest "source=$wanted" "wanted=$wanted"
    say "GoogleTest $wanted installed in $prefix ($(($(now) - start)) s)"
}

# --- what is needed -------------------------------------------------------------

# A part whose stamp does not serve needs the archive unless the source it
# wants is fetched already. libpq is built after OpenSSL: when OpenSSL is to
# be built, so is libpq.
if [ "$sources_needed" = true ]; then
    needs() { # package wanted
        case $2 in *.x) echo "$1"; return 0 ;; esac
        [ -f "$(dsc_of "$1" "$2")" ] || echo "$1"
    }
    openssl_current || needs openssl "$(openssl_wanted)"
    if ! openssl_current || ! libpq_current; then needs postgresql-15 "$(libpq_wanted)"; fi
    exit 0
fi

build_openssl
build_libpq
build_gtest
