#!/usr/bin/env bash
# Installs what the Linux build and its tests need, from Debian's packages,
# and only what is missing. Prints what it does.
set -euo pipefail

packages=(
  cmake g++ make pkg-config        # the build
  libssl-dev                       # OpenSSL libcrypto: Base64, random numbers, AES-256-GCM
  libsafec-dev                     # memset_s (C11 Annex K)
  libgtest-dev libgmock-dev        # tests
  libsodium-dev                    # tolq's precomputed AES-GCM states; the cipher cross-check
  python3-cryptography             # the same where the processor lacks AES-NI
  libbenchmark-dev                 # benchmarks
  libcli11-dev                     # quelt's command line
  nlohmann-json3-dev               # quelt status --json
  scdoc                            # quelt's man page, built from its scdoc source
  gdb                              # gcore: the test that no key reaches a core of a live process
  libp11-kit-dev                   # the PKCS#11 custody: its URIs and loading its modules
  softhsm2                         # a PKCS#11 token for the custody tests
  libpq-dev                        # a key ring's home in PostgreSQL: the client
  postgresql-15                    # the server the home tests start in their own folder
  openssl                          # the server certificate of the mixed-fleet test (Windows stage)
  iproute2 nftables                # the fleet test: hosts in network namespaces, cut off by a firewall rule
  clang-14 libclang-rt-14-dev      # the fuzz targets: clang with libFuzzer and the sanitizer runtimes
  llvm-14                          # llvm-symbolizer, for source lines in fuzzing reports
  python3-pytest                   # the Python package's tests
  mypy                             # the Python package's type annotations, checked by a test
  python3-setuptools python3-wheel python3-pip python3-venv  # the Python package's pip install, offline
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all Linux build packages are installed"
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "setup: installing ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
