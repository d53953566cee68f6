#!/usr/bin/env bash
# Installs what the tool's build needs (no test, Windows or clang packages),
# builds the module and the inkband tool (preset release, build/release), and
# prints the built-in test page into testpage.prn (or the file given), with
# a PNG preview of what the printer would print beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-testpage.prn}

./scripts/install-deps.sh build tool
cmake --preset release >/dev/null
cmake --build --preset release -j "${JOBS:-$(nproc)}" --target inkband_tool
tool=build/release/tools/inkband
"$tool" print -o "$out"
"$tool" inspect --png "${out%.prn}.png" "$out"
