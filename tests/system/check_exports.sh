#!/usr/bin/env bash
# The shared library exports the four functions and nothing else of ours, and
# loads vorn and tolq as separate libraries.
set -euo pipefail
library=$1
expected="QueltClientVornDecrypt
QueltClientVornEncrypt
QueltClientVornInit
QueltClientVornRelease"
exported=$(nm -D --defined-only "$library" | awk '{print $3}' | sort)
if [ "$exported" != "$expected" ]; then
  printf 'exported symbols differ:\n%s\n' "$exported"
  exit 1
fi
needed=$(readelf -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for companion in libvorn.so.1 libtolq.so.1; do
  if ! grep -qx "$companion" <<<"$needed"; then
    printf '%s is not a needed library:\n%s\n' "$companion" "$needed"
    exit 1
  fi
done
echo "1 passed, 0 failed"
