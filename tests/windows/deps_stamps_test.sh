#!/usr/bin/env bash
# Which Windows dependency cmake/windows/build-deps.sh builds again, for which
# stamps, installed packages and archive: dpkg-query, apt-cache, apt-get,
# dpkg-source and cmake are stand-ins that answer from files and log their
# calls, and every build stops at its first step, so a case takes no time.
# usage: deps_stamps_test.sh <build-deps.sh> <work-dir>
set -uo pipefail
script=${1:?usage: deps_stamps_test.sh <build-deps.sh> <work-dir>}
work=${2:?usage: deps_stamps_test.sh <build-deps.sh> <work-dir>}
rm -rf "$work"
mkdir -p "$work/bin"
work=$(cd "$work" && pwd)

# installed: "package source version" lines; archive: "source version" lines.
cat >"$work/bin/dpkg-query" <<'EOF'
#!/bin/sh
for p; do :; done
awk -v p="$p" '$1 == p { print "installed", $2, $3; found = 1 } END { exit !found }' "$STUB_DIR/installed"
EOF
cat >"$work/bin/apt-cache" <<'EOF'
#!/bin/sh
for p; do :; done
awk -v p="$p" '$1 == p { print "Package: " p; print "Version: " $2; print "" }' "$STUB_DIR/archive"
EOF
# apt-get gives a .dsc for each "package=version" line of fetchable, as a
# mirror may list a source it no longer has.
cat >"$work/bin/apt-get" <<'EOF'
#!/bin/sh
echo "apt-get $*" >>"$STUB_DIR/calls"
for p; do :; done
grep -qxF "$p" "$STUB_DIR/fetchable" || exit 100
: >"$(echo "$p" | sed 's/=/_/; s/_[0-9]*:/_/').dsc"
EOF
for tool in dpkg-source cmake; do
  printf '#!/bin/sh\necho "%s $*" >>"$STUB_DIR/calls"\nexit 1\n' "$tool" >"$work/bin/$tool"
done
chmod +x "$work"/bin/*

failures=0
fail() { echo "FAIL [$case]: $*"; failures=$((failures + 1)); }

# A fresh deps folder and stand-ins for one case.
setup() {
  case=$1
  export STUB_DIR=$work/$case
  deps=$STUB_DIR/deps
  mkdir -p "$deps/prefix" "$deps/src"
  : >"$STUB_DIR/calls"
  : >"$STUB_DIR/fetchable"
  printf '%s\n' "libssl-dev openssl 3.0.19-1~deb12u2" "postgresql-15 postgresql-15 15.18-0+deb12u1" \
    "libpq-dev postgresql-15 15.18-0+deb12u1" "googletest googletest 1.12.1-0.2" >"$STUB_DIR/installed"
  printf '%s\n' "openssl 3.0.17-1~deb12u2" "openssl 3.0.20-1~deb12u2" "postgresql-15 15.18-0+deb12u1" \
    "postgresql-15 15.20-0+deb12u1" >"$STUB_DIR/archive"
}
stamp() { # part line...
  local part=$1
  shift
  printf '%s\n' "$@" >"$deps/prefix/.$part.stamp"
}
serving_stamps() {
  stamp openssl source=3.0.19-1~deb12u2 wanted=3.0.19-1~deb12u2
  stamp libpq source=15.18-0+deb12u1 wanted=15.18-0+deb12u1 openssl=3.0.19-1~deb12u2
  stamp gtest source=1.12.1-0.2 wanted=1.12.1-0.2
}
run() {
  needed=$(PATH=$work/bin:$PATH sh "$script" --sources-needed "$deps" 2>&1 | tr '\n' ' ')
  out=$(PATH=$work/bin:$PATH sh "$script" "$deps" 2>&1)
  rc=$?
  calls=$(cat "$STUB_DIR/calls")
}
expect_rc() { if [ "$1" = 0 ]; then [ "$rc" = 0 ] || fail "exit $rc: $out"; else [ "$rc" != 0 ] || fail "exit 0: $out"; fi; }
expect_out() { printf '%s\n' "$out" | grep -qF -- "$1" || fail "no line '$1' in: $out"; }
expect_calls() { [ "$calls" = "$1" ] || fail "calls '$calls', expected '$1'"; }
expect_needed() { [ "$needed" = "$1" ] || fail "sources needed '$needed', expected '$1'"; }
expect_stamp() { grep -qxF -- "$2" "$deps/prefix/.$1.stamp" || fail ".$1.stamp lacks '$2': $(cat "$deps/prefix/.$1.stamp")"; }

# Every stamp names what is installed: a second run builds nothing.
setup up-to-date
serving_stamps
run
expect_rc 0
expect_needed ""
expect_calls ""
expect_out "OpenSSL already built (3.0.19-1~deb12u2)"
expect_out "libpq already built (15.18-0+deb12u1)"
expect_out "GoogleTest already built (1.12.1-0.2)"

# A stamp of the form earlier builds wrote, one bare version of the same
# series, while the archive no longer carries the installed version: kept,
# and the stamp says so, so that the next run needs no archive.
setup old-stamp-kept
serving_stamps
stamp openssl 3.0.20-1~deb12u2
stamp libpq source=15.18-0+deb12u1 wanted=15.18-0+deb12u1 openssl=3.0.20-1~deb12u2
run
expect_rc 0
expect_needed "openssl postgresql-15 "
expect_calls ""
expect_out "openssl 3.0.19-1~deb12u2 cannot be had from the archive: keeping the build of 3.0.20-1~deb12u2, same series 3.0"
expect_out "libpq already built"
expect_stamp openssl source=3.0.20-1~deb12u2
expect_stamp openssl wanted=3.0.19-1~deb12u2
run
expect_needed ""
expect_out "OpenSSL already built (3.0.20-1~deb12u2)"

# libssl-dev updated to a version the archive carries: OpenSSL is built
# again from it (up to the unpacking, which the stand-in fails).
setup openssl-updated
serving_stamps
sed -i 's/^libssl-dev .*/libssl-dev openssl 3.0.20-1~deb12u2/' "$STUB_DIR/installed"
echo openssl=3.0.20-1~deb12u2 >"$STUB_DIR/fetchable"
run
expect_rc 1
expect_needed "openssl postgresql-15 "
expect_calls "apt-get source --download-only openssl=3.0.20-1~deb12u2
dpkg-source -x openssl_3.0.20-1~deb12u2.dsc"
expect_out "OpenSSL built from 3.0.19-1~deb12u2, 3.0.20-1~deb12u2 wanted"
expect_stamp openssl source=3.0.19-1~deb12u2

# The archive lists the updated version but will not give it: the build of
# the same series is kept, and says why.
setup openssl-listed-not-given
serving_stamps
sed -i 's/^libssl-dev .*/libssl-dev openssl 3.0.20-1~deb12u2/' "$STUB_DIR/installed"
run
expect_rc 0
expect_calls "apt-get source --download-only openssl=3.0.20-1~deb12u2"
expect_out "openssl 3.0.20-1~deb12u2 cannot be had from the archive: keeping the build of 3.0.19-1~deb12u2, same series 3.0"
expect_stamp openssl wanted=3.0.20-1~deb12u2

# The build is from another series than the one installed: not kept.
setup other-series
serving_stamps
stamp openssl source=1.1.1w-0+deb11u1 wanted=1.1.1w-0+deb11u1
sed -i '/3.0.20/d' "$STUB_DIR/archive"
run
expect_rc 1
expect_calls "apt-get source --download-only openssl=3.0.17-1~deb12u2"
expect_out "no Debian source of openssl 3.0 could be fetched"
# and a mirror that lists a newer source than it has: the next is taken.
setup newest-not-given
serving_stamps
rm "$deps/prefix/.openssl.stamp"
echo openssl=3.0.17-1~deb12u2 >"$STUB_DIR/fetchable"
run
expect_rc 1
expect_calls "apt-get source --download-only openssl=3.0.20-1~deb12u2
apt-get source --download-only openssl=3.0.17-1~deb12u2
dpkg-source -x openssl_3.0.17-1~deb12u2.dsc"

# libpq built against another OpenSSL than the prefix's: built again from the
# source already fetched, without the archive.
setup libpq-other-openssl
serving_stamps
stamp libpq source=15.18-0+deb12u1 wanted=15.18-0+deb12u1 openssl=3.0.17-1~deb12u2
: >"$deps/src/postgresql-15_15.18-0+deb12u1.dsc"
run
expect_rc 1
expect_needed ""
expect_calls "dpkg-source -x postgresql-15_15.18-0+deb12u1.dsc"
expect_out "libpq built against OpenSSL 3.0.17-1~deb12u2, the prefix has 3.0.19-1~deb12u2"

# No PostgreSQL 15 installed: any 15.x build serves; without one, the
# newest the archive has is fetched.
setup libpq-any-15
serving_stamps
stamp libpq source=15.16-0+deb12u1 wanted=15.x openssl=3.0.19-1~deb12u2
sed -i '/^postgresql-15 \|^libpq-dev /d' "$STUB_DIR/installed"
run
expect_rc 0
expect_needed ""
expect_out "libpq already built (15.16-0+deb12u1)"
rm "$deps/prefix/.libpq.stamp"
run
expect_rc 1
expect_needed "postgresql-15 "
expect_calls "apt-get source --download-only postgresql-15=15.20-0+deb12u1
apt-get source --download-only postgresql-15=15.18-0+deb12u1"

# GoogleTest's stamp of earlier builds names no version: built again.
setup gtest-unversioned
serving_stamps
: >"$deps/prefix/.gtest.stamp"
run
expect_rc 1
expect_needed ""
case_calls=$(printf '%s\n' "$calls" | head -n1)
[ "${case_calls#cmake -S /usr/src/googletest}" != "$case_calls" ] || fail "GoogleTest not configured again: '$calls'"

if [ "$failures" -gt 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "deps stamps: all cases passed"
