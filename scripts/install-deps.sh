#!/usr/bin/env bash
# Installs the Debian packages of the groups named, or of every group that
# scripts/test.sh needs:
#
#   scripts/install-deps.sh                        what scripts/test.sh needs
#   scripts/install-deps.sh build tool             what scripts/print-test-page.sh needs
#   scripts/install-deps.sh build tool test bench  what scripts/bench-print.sh needs
#
# Safe to run again; skips apt when everything is already there.
set -euo pipefail

declare -A groups=(
  # compilers and build tools, and the host library's colour management
  [build]="build-essential cmake ninja-build pkg-config liblcms2-dev"
  # the libraries of the inkband tool: pictures (and their EXIF orientation) and PDF documents
  [tool]="libpng-dev libjpeg-dev libtiff-dev libexif-dev libpoppler-private-dev libnetpbm-dev"
  # unit tests and benchmarks, and the ICC profiles the colour tests use
  [test]="googletest libgtest-dev libgmock-dev libbenchmark-dev icc-profiles-free colord-data libgs-common"
  # the fuzzers and the clang build
  [clang]="clang libclang-rt-dev"
  # the printer application: PAPPL, and ipptool for its tests
  [app]="libpappl-dev libcups2-dev cups-ipp-utils"
  # its tests' private cupsd (with pdftopdf) and headless browser
  [app-clients]="cups-daemon cups-client cups-filters-core-drivers chromium"
  # the Windows DLL and its tests under Wine
  [windows]="g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine64"
  # packaging checks: the .debs' dependencies, man pages, bash completion
  [package]="file man-db mandoc bash-completion"
  # and the checks of Debian's policy and of the binaries' hardening
  [package-lint]="lintian devscripts"
  # scripts/bench-print.sh: pdftoppm, GNU time, and pycairo and cjpeg for its document
  [bench]="poppler-utils time python3-cairo libjpeg-turbo-progs"
)
all=(build tool test app app-clients clang windows package package-lint)

chosen=("$@")
[ ${#chosen[@]} -gt 0 ] || chosen=("${all[@]}")
for group in "${chosen[@]}"; do
  if [ -z "${groups[$group]+set}" ]; then
    echo "install-deps.sh: no group '$group'; the groups are ${!groups[*]}" >&2
    exit 2
  fi
done

# Groups installed without the packages they recommend: those bring daemons
# (avahi, cups-browsed, colord) that would start and announce on the network,
# or (for devscripts, which is here for hardening-check) a hundred tools.
declare -A bare=([app-clients]=1 [package-lint]=1)

missing=()
missing_bare=()
for group in "${chosen[@]}"; do
  read -r -a names <<<"${groups[$group]}"
  for p in "${names[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" && continue
    if [ -n "${bare[$group]+set}" ]; then missing_bare+=("$p"); else missing+=("$p"); fi
  done
done
if [ ${#missing[@]} -gt 0 ] || [ ${#missing_bare[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -q
  [ ${#missing[@]} -eq 0 ] || DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
  [ ${#missing_bare[@]} -eq 0 ] ||
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing_bare[@]}"
fi
