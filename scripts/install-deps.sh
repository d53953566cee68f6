#!/usr/bin/env bash
# Installs the Debian packages the build, the host tool and the tests need,
# and any more named as arguments (what a script of its own needs besides).
# Safe to run again; skips apt when everything is already there.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-dev
  libpng-dev libjpeg-dev libtiff-dev libpoppler-cpp-dev libnetpbm-dev
  liblcms2-dev
  icc-profiles-free colord-data libgs-common  # ICC profiles the colour tests use
  g++-mingw-w64-x86-64 wine64
  binutils-mingw-w64-x86-64
  "$@"
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi
