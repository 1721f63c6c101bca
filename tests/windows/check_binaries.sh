#!/usr/bin/env bash
# The Windows build as it ships: quelthavenvorn.dll exports exactly its four
# functions, undecorated, and loads vorn.dll and tolq.dll; vorn.dll needs
# only Windows' own DLLs; no DLL or program
# needs a mingw runtime DLL (libgcc, libstdc++, winpthread are linked in).
# usage: check_binaries.sh <objdump> <quelthavenvorn.dll> <other binaries...>
set -euo pipefail
objdump=$1
library=$2
shift 2
failed=0

exported=$("$objdump" -p "$library" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort)
expected="QueltClientVornDecrypt
QueltClientVornEncrypt
QueltClientVornInit
QueltClientVornRelease"
if [ "$exported" != "$expected" ]; then
  printf 'export table of %s differs:\n%s\n' "$library" "$exported"
  failed=1
fi

# The module-definition file beside it, from which MSVC hosts' import
# library is made, names the same exports.
def="${library%.dll}.def"
declared=$(sed -n '/^EXPORTS/,$p' "$def" | sed -n 's/^[[:space:]]\+\([A-Za-z_][A-Za-z0-9_]*\).*/\1/p' | sort)
if [ "$declared" != "$expected" ]; then
  printf '%s declares other exports than the DLL has:\n%s\n' "$def" "$declared"
  failed=1
fi

imports() { "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p'; }
needed=$(imports "$library")
for companion in vorn.dll tolq.dll; do
  if ! grep -qix "$companion" <<<"$needed"; then
    printf '%s is not imported by %s:\n%s\n' "$companion" "$library" "$needed"
    failed=1
  fi
done

# vorn.dll has libpq linked in: what it imports is Windows' own, libpq's
# included (Winsock, SSPI, the user's folders), the policy file's (ProgramData
# through OLE32's CoTaskMemFree), and no libpq.dll.
expected_vorn="advapi32.dll
crypt32.dll
kernel32.dll
msvcrt.dll
ole32.dll
secur32.dll
shell32.dll
user32.dll
ws2_32.dll"
for binary in "$@"; do
  [ "$(basename "$binary" | tr '[:upper:]' '[:lower:]')" = vorn.dll ] || continue
  got=$(imports "$binary" | tr '[:upper:]' '[:lower:]' | sort)
  if [ "$got" != "$expected_vorn" ]; then
    printf '%s imports other DLLs than expected:\n%s\n' "$binary" "$got"
    failed=1
  fi
done

for binary in "$library" "$@"; do
  runtime=$(imports "$binary" | grep -iE '^(libgcc|libstdc\+\+|libwinpthread)' || true)
  if [ -n "$runtime" ]; then
    printf '%s needs mingw runtime DLLs: %s\n' "$binary" "$runtime"
    failed=1
  fi
done

[ "$failed" = 0 ] && echo "binaries checked: exports and imports as expected"
exit "$failed"
