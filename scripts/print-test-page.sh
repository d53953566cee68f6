#!/usr/bin/env bash
# Installs what the build needs, builds the module and the inkband tool, and
# prints the built-in test page into testpage.prn (or the file given), with
# a PNG preview of what the printer would print beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-testpage.prn}

./scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target inkband_tool
tool=build/default/tools/inkband
"$tool" print -o "$out"
"$tool" inspect --png "${out%.prn}.png" "$out"
