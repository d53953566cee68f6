#!/usr/bin/env bash
# Installs what the build needs, then builds and runs every test: the
# release build, the AddressSanitizer + UBSan build, and, where their
# scripts exist, the Windows DLL under Wine, the fuzzers and the
# ThreadSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

jobs=$(nproc)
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
echo "== all tests passed"
