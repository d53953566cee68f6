#!/usr/bin/env bash
# Installs what the build needs, then builds and runs every test: the
# release build, the AddressSanitizer + UBSan build, the Windows DLL under
# Wine, the ThreadSanitizer build, the fuzzers, the plain Release build with
# clang, and the packaging tests (the plain Release builds with GCC and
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

# The plain Release build a packager makes, with clang: warnings are errors,
# so a new one fails here (GCC's and MinGW's are in test-package.sh).
echo "== plain Release build (clang)"
cmake -S . -B build/release-clang -DCMAKE_BUILD_TYPE=Release -DINKBAND_WERROR=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build/release-clang -j "$jobs"

echo "== scripts/test-package.sh"
scripts/test-package.sh
echo "== all tests passed"
