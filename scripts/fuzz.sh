#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang (the `fuzz` preset: AddressSanitizer,
# UndefinedBehaviorSanitizer, coverage) and runs each for a bounded time on a
# scratch copy of its committed seed corpus. Fails on any finding; a finding's
# input is kept in build/fuzz/findings/. FUZZ_SECONDS sets the time per harness.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target job_fuzzer stream_fuzzer -j "${JOBS:-$(nproc)}"

findings=build/fuzz/findings
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$findings"
export UBSAN_OPTIONS="print_stacktrace=1 ${UBSAN_OPTIONS:-}"

# Both harnesses run at once, one process each.
pids=()
for harness in job stream; do
  mkdir -p "$work/$harness"
  build/fuzz/fuzz/${harness}_fuzzer -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2500 \
    -print_final_stats=1 -artifact_prefix="$findings/$harness-" \
    "$work/$harness" "fuzz/corpus/$harness" >"$work/$harness.log" 2>&1 &
  pids+=($!)
done

status=0
i=0
for harness in job stream; do
  if ! wait "${pids[$i]}"; then
    echo "== the $harness fuzzer found a fault:"
    tail -n 80 "$work/$harness.log"
    status=1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$harness.log")
  echo "$harness fuzzer: ${runs:-0} executions in ${seconds} s"
  i=$((i + 1))
done
if [ "$status" -ne 0 ]; then
  echo "inputs that fail are in $findings/; replay one with build/fuzz/fuzz/HARNESS_fuzzer FILE"
fi
exit "$status"
