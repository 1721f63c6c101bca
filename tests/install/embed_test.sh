#!/usr/bin/env bash
# Builds the library inside another project, as a folder that project adds
# with add_subdirectory, and runs the host program of the install test
# against it: every path of the build is the project's own, not the
# outermost project's.
# Arguments: the project's source directory, a scratch directory, cmake, the
# C compiler, the C++ compiler.
set -euo pipefail

source=$1 work=$2 cmake=$3 cc=$4 cxx=$5
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work/outer" "$work/store"
unset LD_LIBRARY_PATH QUELT_STORE

cat >"$work/outer/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(Outer LANGUAGES C CXX)
set(QUELT_BUILD_TESTS OFF CACHE BOOL "" FORCE)
add_subdirectory("$source" quelthavenvorn)
add_executable(outer_host "$here/host/host.c")
target_link_libraries(outer_host PRIVATE quelthavenvorn)
CMAKE

echo "embed-test: configure an outer project that adds the library with add_subdirectory"
"$cmake" -S "$work/outer" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_CXX_COMPILER="$cxx" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
echo "embed-test: build the library and a host in it"
"$cmake" --build "$work/build" --target outer_host -j "$(nproc)" >"$work/build.log" 2>&1 ||
  { tail -n 40 "$work/build.log"; exit 1; }
echo "embed-test: one round trip through the host"
"$work/build/outer_host" "$work/store"
