#!/usr/bin/env bash
# Times `inkband print` against poppler's own rendering of the same pages, in
# one run on the same document: a realistic multi-page PDF (text, vector
# charts and drawings, photographs; scripts/make-bench-pdf.py) at 600 dpi.
#
#   scripts/bench-print.sh [RUNS] [PAGES]      (defaults: 5 runs, 8 pages)
#
# Each command runs RUNS times, the commands taking turns; the table gives
# the median time and the largest peak memory (resident set, /usr/bin/time).
# Targets: inkband on all cores at most 0.5 times pdftoppm's time, on one
# thread at most 1.5 times; peak memory under 100 MB plus 80 MB per page in
# flight. Not a test: the figures depend on the machine and what else runs.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
pages=${2:-8}

# Beyond the build: pdftoppm, GNU time, and pycairo and cjpeg for the document.
./scripts/install-deps.sh build tool test bench

cmake --preset default >/dev/null
cmake --build --preset default --target inkband_tool -j 8 >/dev/null
tool=build/default/tools/inkband
work=build/bench-print
mkdir -p "$work"
document=$work/document-$pages.pdf
[ -f "$document" ] || /usr/bin/python3 scripts/make-bench-pdf.py "$document" "$pages"

cores=$(nproc)
measure() {  # name command...: appends "name seconds kilobytes" to $work/runs
  local name=$1
  shift
  /usr/bin/time -o "$work/time" -f "%e %M" "$@" >/dev/null 2>&1
  echo "$name $(cat "$work/time")" >>"$work/runs"
}
: >"$work/runs"
for ((run = 1; run <= runs; ++run)); do
  echo "run $run of $runs" >&2
  rm -rf "$work/ppm" && mkdir "$work/ppm"
  measure pdftoppm pdftoppm -r 600 "$document" "$work/ppm/page"
  rm -rf "$work/ppm"
  measure all "$tool" print -q --threads "$cores" -o "$work/all.prn" "$document"
  measure one "$tool" print -q --threads 1 -o "$work/one.prn" "$document"
done
cmp -s "$work/all.prn" "$work/one.prn" || { echo "the streams of $cores threads and of 1 differ" >&2; exit 1; }
in_flight=$("$tool" print --threads "$cores" -o "$work/all.prn" "$document" 2>&1 | sed -n 's/.* \([0-9]*\) pages\{0,1\} at a time$/\1/p')
in_flight=${in_flight:-1}

python3 - "$work/runs" "$cores" "$pages" "$in_flight" "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2)" <<'EOF'
import statistics
import sys

runs, cores, pages, in_flight, cpu = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), sys.argv[5].strip()
times, memory = {}, {}
for line in open(runs):
    name, seconds, kilobytes = line.split()
    times.setdefault(name, []).append(float(seconds))
    memory[name] = max(memory.get(name, 0), int(kilobytes) / 1024)
base = statistics.median(times["pdftoppm"])
print(f"{pages} A4 pages at 600 dpi, {cores} cores ({cpu}), median of {len(times['pdftoppm'])} runs\n")
print(f"{'':32} {'time':>8} {'vs pdftoppm':>12} {'peak memory':>12}")
rows = [("pdftoppm -r 600", "pdftoppm", None, None),
        (f"inkband print, {cores} threads", "all", 0.5, in_flight),
        ("inkband print, 1 thread", "one", 1.5, 1)]
verdicts = []
for label, name, target, flight in rows:
    t = statistics.median(times[name])
    print(f"{label:32} {t:7.2f}s {t / base:11.2f}x {memory[name]:9.0f} MB")
    if target is None:
        continue
    limit = 100 + 80 * flight
    ratio = t / base
    verdicts.append(f"{label}: time {ratio:.2f}x, target <= {target}x: "
                    + ("met" if ratio <= target else f"missed by {ratio / target - 1:.0%}")
                    + f"; memory {memory[name]:.0f} MB for {flight} page{'s' if flight > 1 else ''} in flight, "
                    + f"target < {limit} MB: "
                    + ("met" if memory[name] < limit else f"missed by {memory[name] / limit - 1:.0%}"))
print()
print("\n".join(verdicts))
EOF
