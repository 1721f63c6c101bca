#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs the example of
# docs/python.md, as the page shows it, under the system's python3 from a
# moved copy of the prefix, with nothing but PYTHONPATH to go on; then
# installs the package with pip into a virtual environment, offline, and
# runs the example there with nothing but PKG_CONFIG_PATH.
# Arguments: the project's build directory, a scratch directory, cmake, the
# source directory, the package's folder under the prefix, the python3 whose
# folders the package was installed for.
set -euo pipefail

build=$1 work=$2 cmake=$3 source=$4 package_dir=$5 python=$6
rm -rf "$work"
mkdir -p "$work"
unset LD_LIBRARY_PATH QUELTHAVENVORN_LIBRARY PYTHONPATH PKG_CONFIG_PATH QUELT_LOG_STDOUT

step() { echo "python-install-test: $*"; }
fail() { echo "python-install-test: FAILED: $*" >&2; exit 1; }

step "cmake --install into $work/prefix"
"$cmake" --install "$build" --prefix "$work/prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }
[ -f "$work/prefix/$package_dir/quelthavenvorn/store.py" ] || fail "the package is not in $package_dir"
[ -f "$work/prefix/$package_dir/quelthavenvorn/_install_location.py" ] || fail "no _install_location.py was written"

docs=$source/docs/python.md
# The first Python block after "## Example".
awk '/^## Example/ { example = 1 } example && /^```python/ { inside = 1; next } inside && /^```/ { exit } inside' \
  "$docs" >"$work/example.py"
lines=$(wc -l <"$work/example.py")
[ "$lines" -eq 5 ] || fail "the example of $docs has $lines lines, not five"
grep -q "^export PYTHONPATH=P/$package_dir\$" "$docs" || fail "$docs does not give PYTHONPATH=P/$package_dir"

step "the example under $python, from a moved copy of the prefix"
mv "$work/prefix" "$work/moved"
out=$(cd "$work" && PYTHONPATH=$work/moved/$package_dir "$python" example.py 2>"$work/example.err") \
  || fail "the example: $(cat "$work/example.err")"
[ "$out" = "my secret" ] || fail "the example printed '$out', not 'my secret'"
found=$(PYTHONPATH=$work/moved/$package_dir "$python" -c 'import quelthavenvorn; print(quelthavenvorn.library_path())')
case $found in
  "$work/moved/"*) ;;
  *) fail "the installed package took the library from $found, not from its prefix" ;;
esac

step "pip install --no-build-isolation into a virtual environment"
# As docs/python.md has it, from a copy, so that pip's build folders stay out
# of the source tree. The venv sees Debian's setuptools and wheel, and pip
# is kept from every index and from this machine's pip configuration.
cp -r "$source/bindings/python" "$work/source"
rm -rf "$work/source/build" "$work/source/"*.egg-info
grep -q '^python3 -m venv --system-site-packages ~/venv$' "$docs" || fail "$docs makes the venv otherwise"
grep -q '^~/venv/bin/pip install --no-build-isolation bindings/python$' "$docs" || fail "$docs installs otherwise"
offline=(env -u LD_PRELOAD -u PIP_FIND_LINKS -u PIP_INDEX_URL -u PIP_EXTRA_INDEX_URL PIP_CONFIG_FILE=/dev/null
         PIP_NO_INDEX=1)
"${offline[@]}" "$python" -m venv --system-site-packages "$work/venv" >"$work/venv.log" 2>&1 \
  || { cat "$work/venv.log"; fail "python3 -m venv"; }
"${offline[@]}" "$work/venv/bin/pip" install --no-build-isolation -q "$work/source" >"$work/pip.log" 2>&1 \
  || { cat "$work/pip.log"; fail "pip install"; }
out=$(cd "$work" && PKG_CONFIG_PATH=$work/moved/lib/pkgconfig "$work/venv/bin/python" example.py 2>"$work/example.err") \
  || fail "the example in the venv: $(cat "$work/example.err")"
[ "$out" = "my secret" ] || fail "the example in the venv printed '$out', not 'my secret'"
where=$(cd "$work" && PKG_CONFIG_PATH=$work/moved/lib/pkgconfig "$work/venv/bin/python" -c \
  'import quelthavenvorn; print(quelthavenvorn.__file__, quelthavenvorn.library_path())')
case $where in
  "$work/venv/"*" $work/moved/"*) ;;
  *) fail "the venv's package and library are $where, not the venv's and the prefix's" ;;
esac

step "all passed"
