#!/usr/bin/env bash
# Builds the test that drives many contexts from many threads under
# ThreadSanitizer and runs it; any data race fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset tsan >/dev/null
cmake --build --preset tsan --target inkband_threads_tests -j "$(nproc)"
export TSAN_OPTIONS="halt_on_error=1 abort_on_error=1 ${TSAN_OPTIONS:-}"
test_binary=build/tsan/tests/robust/inkband_threads_tests
# Some kernels map memory where this ThreadSanitizer does not expect it;
# without address randomisation it always finds its layout.
if command -v setarch >/dev/null; then
  setarch "$(uname -m)" -R "$test_binary"
else
  "$test_binary"
fi
