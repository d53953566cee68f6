#!/usr/bin/env bash
# Installs what the build needs, then builds and runs every test: the
# release build, the AddressSanitizer + UBSan build, the Windows DLL under
# Wine, the ThreadSanitizer build, the fuzzers, plain builds with clang and
# MinGW, and the packaging tests (the plain Release builds with GCC and
# MinGW, installed, packaged as .deb and .zip, the .deb installed and
# removed again). JOBS sets the parallel build jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

jobs=${JOBS:-$(nproc)}
export JOBS=$jobs
run_preset() {
  local preset=$1
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: tests"
  ctest --preset "$preset" -j "$jobs"
}

run_preset default
run_preset asan

for extra in scripts/test-windows.sh scripts/test-threads.sh scripts/fuzz.sh; do
  if [ -x "$extra" ]; then
    echo "== $extra"
    "$extra"
  fi
done

# Plain builds as a packager makes them, warnings as errors: the Release
# build with clang (GCC's and MinGW's are in test-package.sh), and the MinGW
# Debug build, as no preset builds the DLL unoptimised.
plain_build() {
  local dir=$1 type=$2
  shift 2
  echo "== plain $type build ($dir)"
  local toolchain=("$@")
  [ -f "$dir/CMakeCache.txt" ] && toolchain=()  # compilers are read on the first configure only
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DINKBAND_WERROR=ON "${toolchain[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
}
plain_build build/release-clang Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
plain_build build/debug-mingw Debug -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake

echo "== scripts/test-package.sh"
scripts/test-package.sh
echo "== all tests passed"
