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
          wine64 dpkg-dev perl make cmake googletest libcli11-dev nlohmann-json3-dev)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done

need_update=false
if [ "${#missing[@]}" -gt 0 ]; then
  say "installing ${missing[*]}"
  need_update=true
fi

# OpenSSL and libpq for Windows are built from Debian's source packages: apt
# needs deb-src entries, but only when a part is to be built from a source
# not fetched yet, and only until then. They are made from the
# machine's own deb entries for this release (same archives, suites,
# components and keys), so the stage uses whatever mirror the machine uses.
codename=$( (. /etc/os-release && printf '%s' "${VERSION_CODENAME:-}") 2>/dev/null || true)

# deb822 stanzas (*.sources) of type deb for this release, as deb-src stanzas.
deb822_sources() {
  awk -v codename="$codename" '
    function flush() {
      if (deb && enabled && ours) printf "%s\n", out
      out = ""; deb = 0; enabled = 1; ours = 0; field = ""
    }
    BEGIN { enabled = 1 }
    FNR == 1 { flush() }
    /^#/ { next }
    /^[ \t]*$/ { flush(); next }
    /^[ \t]/ { if (field != "types") out = out $0 "\n"; next }
    {
      field = tolower(substr($0, 1, index($0, ":") - 1))
      value = substr($0, index($0, ":") + 1)
      if (field == "types") {
        deb = (" " value " ") ~ /[ \t]deb[ \t]/
        out = out "Types: deb-src\n"
        next
      }
      if (field == "enabled") enabled = value !~ /^[ \t]*no/
      if (field == "suites") {
        n = split(value, suites, /[ \t]+/)
        for (i = 1; i <= n; i++)
          if (suites[i] == codename || index(suites[i], codename "-") == 1) ours = 1
      }
      out = out $0 "\n"
    }
    END { flush() }' "$@"
}

# One-line entries (sources.list, *.list) of type deb for this release, as deb-src.
one_line_sources() {
  awk -v codename="$codename" '
    $1 != "deb" { next }
    {
      suite = $3
      if ($2 ~ /^\[/) for (i = 2; i <= NF; i++) if ($i ~ /\]$/) { suite = $(i + 2); break }
      if (suite == codename || index(suite, codename "-") == 1) { sub(/^deb/, "deb-src"); print }
    }' "$@"
}

src_list=/etc/apt/sources.list.d/quelt-deb-src
# The source packages that the dependencies' build must ask the archive for
# and that no deb-src entry gives yet.
unlisted_sources=()
for source in $(sh cmake/windows/build-deps.sh --sources-needed "$deps"); do
  apt-cache showsrc --only-source "$source" 2>/dev/null | grep -q '^Version:' || unlisted_sources+=("$source")
done
if [ "${#unlisted_sources[@]}" -gt 0 ]; then
  say "adding deb-src entries for $codename (for ${unlisted_sources[*]}), made from the machine's deb entries ($src_list.sources / .list)"
  if [ "$(id -u)" != 0 ]; then
    echo "windows stage: adding $src_list.* needs root" >&2
    exit 1
  fi
  shopt -s nullglob
  deb822=(/etc/apt/sources.list.d/*.sources)
  one_line=(/etc/apt/sources.list.d/*.list)
  shopt -u nullglob
  [ ! -f /etc/apt/sources.list ] || one_line+=(/etc/apt/sources.list)
  stanzas= lines=
  [ "${#deb822[@]}" -eq 0 ] || stanzas=$(deb822_sources "${deb822[@]}")
  [ "${#one_line[@]}" -eq 0 ] || lines=$(one_line_sources "${one_line[@]}")
  if [ -z "$stanzas" ] && [ -z "$lines" ]; then
    echo "windows stage: no deb entry for '$codename' in the apt sources to make a deb-src entry from" >&2
    exit 1
  fi
  [ -z "$stanzas" ] || printf '%s\n' "$stanzas" >"$src_list.sources"
  [ -z "$lines" ] || printf '%s\n' "$lines" >"$src_list.list"
  need_update=true
  # Gone again once the sources are fetched, or the stage fails: the machine's
  # sources end as they began.
  drop_src_list() { rm -f "$src_list.sources" "$src_list.list"; }
  trap drop_src_list EXIT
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
if [ -f "$src_list.sources" ] || [ -f "$src_list.list" ]; then
  say "removing the deb-src entries $src_list.*: the sources are fetched"
  rm -f "$src_list.sources" "$src_list.list"
fi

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
  say "no Linux quelt at build/default: the cross-platform and mixed-fleet tests are skipped"
fi
say "configure: ${configure[*]}"
"${configure[@]}"
say "build with $jobs jobs"
cmake --build --preset windows -j "$jobs"
say "built ($(elapsed "$step") s)"

step=$(date +%s)
# Test folders of an earlier run may hold paths too long for the tests' own cleanup under Wine.
find "$build/tests" -maxdepth 2 -type d -name tmp -prune -exec rm -rf {} + 2>/dev/null || true
ctest_args=(--preset windows -j "$jobs")
# The test command's summary reads the failed and skipped tests from it.
[ -z "${QUELT_CTEST_JUNIT:-}" ] || ctest_args+=(--output-junit "$QUELT_CTEST_JUNIT")
say "ctest ${ctest_args[*]}"
ctest "${ctest_args[@]}"
say "tests passed ($(elapsed "$step") s)"
say "done in $(elapsed "$stage_start") s"
