#!/usr/bin/env bash
# Pages per minute through the printer application against `inkband print`,
# in one run on the same document: the realistic multi-page PDF of
# bench-print.sh (scripts/make-bench-pdf.py) at 600 dpi on A4, in CMYK (or
# another colour mode), on all cores and on one thread.
#
#   scripts/bench-app.sh [RUNS] [PAGES] [COLOUR]   (defaults: 5 runs, 8 pages, CMYK)
#
# COLOUR is K, CMYK, CMY or six: the tool's --colour and the app's driver.
#
# The app runs privately as bench-print.sh's tool does: a server on a free
# loopback port with every file in build/bench-app (as the user nobody when
# run as root), a printer on a file: directory. Its time runs from the
# Print-Job request to the job's end as Get-Job-Attributes reports it (asked
# every 20 ms). Each command runs RUNS times, taking turns; the table gives
# the median. Target: the app no slower than the tool. Not a test: the
# figures depend on the machine and what else runs.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
pages=${2:-8}
colour=${3:-CMYK}
case $colour in
  K | CMYK | CMY | six) ;;
  *) echo "no colour mode $colour: K, CMYK, CMY or six" >&2; exit 2 ;;
esac

./scripts/install-deps.sh build tool test app bench

cmake --preset default >/dev/null
cmake --build --preset default --target inkband_tool inkband_printer_app -j 8 >/dev/null
root=$PWD
tool=$root/build/default/tools/inkband
app=$root/build/default/app/inkband-printer-app
work=$root/build/bench-app
mkdir -p "$work"
document=$work/document-$pages.pdf
[ -f "$document" ] || /usr/bin/python3 scripts/make-bench-pdf.py "$document" "$pages"
cores=$(nproc)

folder=$work/run
rm -rf "$folder"
mkdir -p "$folder/out" "$folder/spool"
cp "$document" "$folder/document.pdf"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown -R nobody:nogroup "$folder"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
in_folder() {  # command...: runs it in the folder, as the server's user
  (cd "$folder" && exec env -i HOME="$folder" TMPDIR="$folder" PATH=/usr/bin:/bin LANG=C.UTF-8 \
    CUPS_SERVERROOT="$folder" "${as_user[@]}" "$@")
}
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

server=""
stop_server() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=""
  fi
}
trap stop_server EXIT
start_server() {  # threads
  (cd "$folder" && exec env -i HOME="$folder" TMPDIR="$folder" PATH=/usr/bin:/bin LANG=C.UTF-8 \
    CUPS_SERVERROOT="$folder" "${as_user[@]}" "$app" server -o server-port="$port" \
    -o spool-directory="$folder/spool" -o log-file="$folder/log" -o state-file="$folder/state" -o threads="$1") &
  server=$!
  for _ in $(seq 100); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 0.1)" 2>/dev/null && return
    sleep 0.1
  done
  echo "the server did not come up" >&2
  exit 1
}

cat >"$folder/print.test" <<'EOF'
{
  OPERATION Print-Job
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name bench
  ATTR mimeMediaType document-format application/pdf
  ATTR name job-name bench
  GROUP job-attributes-tag
  ATTR resolution printer-resolution 600dpi
  ATTR keyword print-scaling fit
  FILE $filename
  STATUS successful-ok
  DISPLAY job-id
}
EOF
cat >"$folder/state.test" <<'EOF'
{
  OPERATION Get-Job-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR integer job-id $job
  ATTR name requesting-user-name bench
  STATUS successful-ok
  DISPLAY job-state
}
EOF
uri=ipp://localhost:$port/ipp/print/bench

# Prints the document once through the app; answers the seconds it took.
through_app() {
  local start job state
  start=$(date +%s.%N)
  job=$(in_folder ipptool -T 60 -tv -f document.pdf "$uri" print.test | sed -n 's/.*job-id (integer) = //p')
  [ -n "$job" ] || { echo "the app refused the job" >&2; exit 1; }
  for _ in $(seq 30000); do
    state=$(in_folder ipptool -T 10 -tv -d job="$job" "$uri" state.test | sed -n 's/.*job-state (enum) = //p')
    case $state in
      completed) break ;;
      aborted | canceled) echo "the job ended $state" >&2; exit 1 ;;
    esac
    sleep 0.02
  done
  python3 -c "import time; print(f'{time.time() - $start:.3f}')"
}

through_tool() {  # threads
  local start
  start=$(date +%s.%N)
  "$tool" print -q --threads "$1" --colour "$colour" -o "$work/tool.prn" "$document"
  python3 -c "import time; print(f'{time.time() - $start:.3f}')"
}

: >"$work/runs"
for threads in "$cores" 1; do
  start_server "$threads"
  in_folder "$app" add -d bench -m "inkband_${colour,,}" -v "file://$folder/out?ext=prn" >/dev/null
  for ((run = 1; run <= runs; ++run)); do
    echo "$threads threads: run $run of $runs" >&2
    echo "app $threads $(through_app)" >>"$work/runs"
    echo "tool $threads $(through_tool "$threads")" >>"$work/runs"
  done
  stop_server
  rm -f "$folder/state"
done
printed=$(ls -t "$folder"/out/*.prn | head -1)
"$tool" inspect "$printed" | grep -q "$pages pages" || { echo "the app's stream is not $pages pages" >&2; exit 1; }

python3 - "$work/runs" "$cores" "$pages" "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2)" "$colour" <<'EOF'
import statistics
import sys

runs, cores, pages, cpu, colour = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4].strip(), sys.argv[5]
times = {}
for line in open(runs):
    name, threads, seconds = line.split()
    times.setdefault((name, int(threads)), []).append(float(seconds))
count = len(times[("app", cores)])
print(f"{pages} A4 pages at 600 dpi in {colour}, {cores} cores ({cpu}), median of {count} runs\n")
print(f"{'':12} {'inkband print':>22} {'inkband-printer-app':>22} {'app / tool':>11}")
verdicts = []
for threads in (cores, 1):
    tool, app = statistics.median(times[("tool", threads)]), statistics.median(times[("app", threads)])
    label = f"{threads} thread{'s' if threads > 1 else ''}"
    print(f"{label:12} {tool:7.2f}s {pages * 60 / tool:8.0f} ppm {app:7.2f}s {pages * 60 / app:8.0f} ppm {app / tool:10.2f}x")
    verdicts.append(f"{label}: the app takes {app / tool:.2f}x the tool's time, target <= 1: "
                    + ("met" if app <= tool else f"missed by {app / tool - 1:.0%}"))
print()
print("\n".join(verdicts))
EOF
