#!/usr/bin/env bash
# Builds the Windows x64 DLL with MinGW-w64, checks its export table and its
# imports, and runs the black-box program against it and the check of the
# vector code in every instruction set under Wine.
#
#   scripts/test-windows.sh            reuse build/mingw and its Wine prefix
#   scripts/test-windows.sh --fresh    start from a new Wine prefix
#
# Needs g++-mingw-w64-x86-64 and wine64 (scripts/install-deps.sh installs both).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/mingw"
fresh=0
for arg in "$@"; do
  case "$arg" in
    --fresh) fresh=1 ;;
    -h|--help) sed -n '2,8p' "$0"; exit 0 ;;
    *) echo "ERROR: unknown argument $arg" >&2; exit 2 ;;
  esac
done

for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump wine wineboot wineserver; do
  command -v "$tool" >/dev/null || { echo "ERROR: $tool not found; run scripts/install-deps.sh" >&2; exit 1; }
done

cd "$root"
echo "== build (preset mingw)"
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "${JOBS:-$(nproc)}"

dll="$build/module/inkband.dll"
exe="$build/tests/blackbox/blackbox.exe"

echo "== export table and imports of $(basename "$dll")"
cmake -DFORMAT=pe -DTOOL=x86_64-w64-mingw32-objdump -DLIBRARY="$dll" -P tests/blackbox/check_exports.cmake

# Wine: a prefix of our own in the build folder, no display, no installer
# prompts for Mono or Gecko, no debug output.
export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ "$fresh" = 1 ]; then
  rm -rf "$WINEPREFIX"
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "== new Wine prefix in $WINEPREFIX"
  timeout 300 wineboot -i </dev/null >/dev/null 2>&1 || true
  timeout 120 wineserver -w || true
  [ -f "$WINEPREFIX/system.reg" ] || { echo "ERROR: wineboot did not create $WINEPREFIX" >&2; exit 1; }
fi

# Runs a program under Wine; it must end with a line "N passed, N failed"
# and exit 0 with nothing failed.
run_under_wine() {
  local name=$1
  shift
  echo "== $name under Wine"
  set +e
  output="$(timeout 300 wine "$@" </dev/null 2>&1)"
  status=$?
  set -e
  timeout 60 wineserver -w || true
  summary="$(printf '%s\n' "$output" | tr -d '\r' | grep -E '^[0-9]+ passed, [0-9]+ failed$' | tail -n 1 || true)"
  printf '%s\n' "$output" | tr -d '\r' | grep -v -E '^[0-9]+ passed, [0-9]+ failed$' || true
  if [ -z "$summary" ]; then
    echo "ERROR: $name printed no summary (exit status $status)" >&2
    echo "0 passed, 1 failed"
    exit 1
  fi
  echo "$summary"
  if [ "$status" -ne 0 ] || ! [[ "$summary" =~ ^[0-9]+\ passed,\ 0\ failed$ ]]; then
    echo "ERROR: $name failed under Wine (exit status $status)" >&2
    exit 1
  fi
}

run_under_wine blackbox.exe "$exe" "$dll"
# The vector code in every instruction set this machine has, as the DLL is built.
run_under_wine vector_check.exe "$build/tests/vector/vector_check.exe"
