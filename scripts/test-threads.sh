#!/usr/bin/env bash
# Builds the tests that run threads under ThreadSanitizer and runs them; any
# data race fails the run: many module contexts on many threads, and the
# host library's pipeline (pages halftoned and printed on worker threads).
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset tsan >/dev/null
cmake --build --preset tsan --target inkband_threads_tests inkband_pipeline_tests -j "${JOBS:-$(nproc)}"
export TSAN_OPTIONS="halt_on_error=1 abort_on_error=1 ${TSAN_OPTIONS:-}"
for test_binary in build/tsan/tests/robust/inkband_threads_tests build/tsan/tests/host/inkband_pipeline_tests; do
  # Some kernels map memory where this ThreadSanitizer does not expect it;
  # without address randomisation it always finds its layout.
  if command -v setarch >/dev/null; then
    setarch "$(uname -m)" -R "$test_binary"
  else
    "$test_binary"
  fi
done
