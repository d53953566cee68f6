#!/usr/bin/env bash
# The project as a packager builds it and a user installs it:
#
#  1. the plain Release build with GCC (warnings as errors) and its tests;
#  2. `cmake --install` into a staging folder: the library's soname, links and
#     exports and the installed files, then a C host of the module built
#     outside the tree against it, with pkg-config and with find_package;
#  3. the .deb: its dependencies, installed on this machine with apt-get;
#     `inkband print`, `man inkband`, the completion and the printer
#     application from it; then purged, and the system must be as before;
#  4. the plain Release build with MinGW and its .zip: a program linked
#     against the .zip's import library, run under Wine.
#
#   scripts/test-package.sh            all of it (step 3 needs root or sudo)
#   scripts/test-package.sh --no-deb   without installing the .deb
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${JOBS:-$(nproc)}
deb_install=1
for arg in "$@"; do
  case "$arg" in
    --no-deb) deb_install=0 ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    *) echo "ERROR: unknown argument $arg" >&2; exit 2 ;;
  esac
done

fail() { echo "ERROR: $*" >&2; exit 1; }
# Whether text holds a line matching an extended regular expression (a
# command's output is taken whole first: `cmd | grep -q` fails under
# pipefail when grep's early exit cuts the command off).
has() { grep -Eq -- "$2" <<<"$1"; }

version=$(sed -n 's/^project(inkband VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no project version in CMakeLists.txt"
SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"

work=$(mktemp -d)
app_pid=""
installed_here=0
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; fi
  if [ "$installed_here" = 1 ]; then
    echo "== purging the inkband package this test installed"
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q inkband >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# ---------------------------------------------------------------------------
echo "== plain Release build (GCC), as a packager makes it"
build=build/release-gcc
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DINKBAND_WERROR=ON -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -j "$jobs" --output-on-failure | grep -v '^ *Start '

# ---------------------------------------------------------------------------
echo "== cmake --install into a staging folder"
stage=$work/stage
cmake --install "$build" --prefix "$stage" >/dev/null
libdir=$(dirname "$(find "$stage" -name libinkband.so.1 | head -n 1)")
[ "$libdir" != . ] || fail "no libinkband.so.1 installed"
lib=$libdir/libinkband.so.$version
[ -f "$lib" ] || fail "no $lib"
soname=$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = libinkband.so.1 ] || fail "soname '$soname', expected libinkband.so.1"
[ "$(readlink "$libdir/libinkband.so.1")" = "libinkband.so.$version" ] || fail "libinkband.so.1 does not link to libinkband.so.$version"
[ "$(readlink "$libdir/libinkband.so")" = libinkband.so.1 ] || fail "libinkband.so does not link to libinkband.so.1"
cmake -DFORMAT=elf -DTOOL=nm -DLIBRARY="$lib" -P tests/blackbox/check_exports.cmake
cmp module/interface/output_api.h "$stage/include/inkband/output_api.h"
# The one header: the host library is not installed.
[ "$(find "$stage/include" -type f)" = "$stage/include/inkband/output_api.h" ] || fail "headers other than output_api.h installed"
for file in "$libdir/pkgconfig/inkband.pc" \
            "$libdir/cmake/inkband/inkband-config.cmake" "$libdir/cmake/inkband/inkband-config-version.cmake" \
            "$stage/bin/inkband" "$stage/share/man/man1/inkband.1" \
            "$stage/share/bash-completion/completions/inkband" "$stage/share/doc/inkband/README.md"; do
  [ -f "$file" ] || fail "not installed: ${file#"$stage"/}"
done
if [ -d app ]; then
  for file in "$stage/bin/inkband-printer-app" "$stage/share/man/man8/inkband-printer-app.8" \
              "$stage/lib/systemd/system/inkband-printer-app.service"; do
    [ -f "$file" ] || fail "not installed: ${file#"$stage"/}"
  done
fi
tool_version=$(LD_LIBRARY_PATH=$libdir "$stage/bin/inkband" --version)
[ "$tool_version" = "inkband $version" ] || fail "inkband --version says '$tool_version', the project is $version"

echo "== a program outside the tree against the staged install"
cp -r tests/package "$work/src"
mkdir "$work/pkg-config"
export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --modversion inkband)" = "$version" ] || fail "pkg-config gives inkband $(pkg-config --modversion inkband)"
# shellcheck disable=SC2046 # pkg-config's words are separate arguments
cc -std=c11 -Wall -Wextra -Werror -pedantic "$work/src/module_host.c" -o "$work/pkg-config/module_host" \
  $(pkg-config --cflags --libs inkband) -Wl,-rpath,"$libdir"
"$work/pkg-config/module_host"
# The installed header alone, as C99 and as C++20, without a warning.
for compile in "cc -std=c99 -x c" "c++ -std=c++20 -x c++"; do
  # shellcheck disable=SC2086,SC2046 # the compiler's and pkg-config's words
  $compile -Wall -Wextra -Werror -pedantic -fsyntax-only $(pkg-config --cflags inkband) - <<<'#include <inkband/output_api.h>' ||
    fail "the installed header does not compile cleanly with $compile"
done
unset PKG_CONFIG_PATH
cmake -S "$work/src" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$stage" >/dev/null
cmake --build "$work/cmake" -j "$jobs" >/dev/null
"$work/cmake/module_host"

# ---------------------------------------------------------------------------
echo "== the .deb"
(cd "$build" && cpack -G DEB >/dev/null)
deb=$root/$build/inkband_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "cpack made no $deb"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for needed in libc6 libstdc++6 libpng16-16 libjpeg62-turbo libtiff6 libexif12 libpoppler-cpp0v5 liblcms2-2; do
  [[ ", $depends" == *", $needed "* ]] || fail "the .deb does not depend on $needed"
done

if [ "$deb_install" = 0 ]; then
  echo "== .deb not installed (--no-deb)"
else
  # One test at a time on a machine may install and remove the package.
  lockdir=/run/lock; [ -d "$lockdir" ] || lockdir=/tmp
  exec 9>"$lockdir/inkband-package-test.lock"
  flock 9
  apt_get() { $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=600 "$@"; }
  if has "$(dpkg-query -W -f='${db:Status-Abbrev}' inkband 2>/dev/null || true)" '^[a-z][^n]'; then
    echo "inkband is installed (from an earlier run?): purging it first"
    apt_get purge inkband >/dev/null
  fi
  # Everything a package or its scripts may leave, apart from dpkg's and
  # apt's own records, caches and logs.
  snapshot() {
    find /usr /etc /opt /srv /var -xdev \( -path /var/cache -o -path /var/log -o -path /var/tmp \
      -o -path /var/lib/dpkg -o -path /var/lib/apt \) -prune -o -print 2>/dev/null | sort
  }
  packages() { dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | grep -v '^.n' | sort; }
  snapshot >"$work/before.files"
  packages >"$work/before.packages"

  echo "== apt-get install $(basename "$deb")"
  installed_here=1
  apt_get install "$deb" >/dev/null
  dpkg -L inkband >"$work/package.files"

  cd "$work"
  [ "$(command -v inkband)" = /usr/bin/inkband ] || fail "inkband is not /usr/bin/inkband"
  if has "$(readelf -d /usr/bin/inkband)" '\((RPATH|RUNPATH)\)'; then fail "/usr/bin/inkband has a run path"; fi
  has "$(ldd /usr/bin/inkband)" 'libinkband\.so\.1 => (/usr)?/lib/' ||
    fail "/usr/bin/inkband does not load the installed libinkband.so.1"
  cmake -DFORMAT=elf -DTOOL=nm -DLIBRARY="$(readlink -f /usr/lib/*/libinkband.so.1)" -P "$root/tests/blackbox/check_exports.cmake"
  inkband print -q -o page.prn
  inkband inspect -q page.prn
  echo "inkband print from the package: $(stat -c %s page.prn) bytes, a valid stream"
  has "$(env MANPAGER=cat man inkband 2>/dev/null)" '^EXIT STATUS' || fail "man inkband shows no page"
  # shellcheck disable=SC2016 # expanded by the inner bash
  bash -c 'source /usr/share/bash-completion/bash_completion; _completion_loader inkband
    COMP_WORDS=(inkband print --col) COMP_CWORD=2 COMP_LINE="inkband print --col" COMP_POINT=19
    _inkband inkband --col print && [ "${COMPREPLY[*]}" = --colour ]' ||
    fail "bash completes 'inkband print --col' wrongly"
  # Against the installed package, found by the loader without a run path.
  mkdir system
  # shellcheck disable=SC2046
  cc -std=c11 "$work/src/module_host.c" -o system/module_host $(pkg-config --cflags --libs inkband)
  system/module_host

  if [ -d "$root/app" ]; then
    [ -x /usr/bin/inkband-printer-app ] || fail "the package has no inkband-printer-app"
    has "$(env MANPAGER=cat man 8 inkband-printer-app 2>/dev/null)" '^EXIT STATUS' ||
      fail "man inkband-printer-app shows no page"
    grep -q '/systemd/system/inkband-printer-app.service$' package.files || fail "the package has no systemd unit"
    # The server started as nobody with every file in a folder of its own,
    # on a free loopback port, until its web interface answers.
    mkdir -m 0777 app && chmod 0755 "$work"
    port=0
    for _ in $(seq 20); do
      candidate=$((20000 + RANDOM % 40000))
      if ! (exec 2>/dev/null; exec 3<>"/dev/tcp/127.0.0.1/$candidate"); then port=$candidate; break; fi
    done
    [ "$port" != 0 ] || fail "no free port"
    env -i PATH=/usr/bin:/bin HOME="$work/app" TMPDIR="$work/app" \
      setpriv --reuid=nobody --regid=nogroup --clear-groups \
      inkband-printer-app server -o server-port="$port" -o spool-directory="$work/app/spool" \
      -o log-file="$work/app/log" -o state-file="$work/app/state" </dev/null >app/out 2>&1 &
    app_pid=$!
    answered=0
    for _ in $(seq 100); do
      if { exec 3<>"/dev/tcp/127.0.0.1/$port"; } 2>/dev/null; then
        printf 'GET / HTTP/1.0\r\nHost: localhost\r\n\r\n' >&3
        read -r status_line <&3 || true
        has "$status_line" '^HTTP/1\.[01] [23]' && answered=1
        exec 3<&-
        break
      fi
      kill -0 "$app_pid" 2>/dev/null || break
      sleep 0.2
    done
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    app_pid=""
    [ "$answered" = 1 ] || { cat app/out app/log 2>/dev/null | tail -n 20; fail "the printer application did not answer on port $port"; }
    echo "inkband-printer-app from the package served its web interface on 127.0.0.1:$port"
  fi
  cd "$root"

  echo "== apt-get purge inkband"
  apt_get purge inkband >/dev/null
  installed_here=0
  # Packages apt brought in for inkband alone go as well.
  packages >"$work/after.packages"
  pulled=$(comm -13 "$work/before.packages" "$work/after.packages" | awk '$1 == "ii" {print $2}')
  if [ -n "$pulled" ]; then
    echo "removing what the package pulled in: $pulled"
    # shellcheck disable=SC2086
    apt_get purge $pulled >/dev/null
  fi
  left=$(while read -r path; do [ -f "$path" ] || [ -L "$path" ] && echo "$path"; done <"$work/package.files" || true)
  [ -z "$left" ] || fail "files of the package left after purging it: $left"
  snapshot >"$work/after.files"
  packages >"$work/after.packages"
  if ! diff "$work/before.files" "$work/after.files" >"$work/files.diff" ||
     ! diff "$work/before.packages" "$work/after.packages" >>"$work/files.diff"; then
    head -n 40 "$work/files.diff"
    fail "the system differs from before the .deb was installed"
  fi
  echo "purged: $(wc -l <"$work/package.files") paths of the package gone, the system as before"
  flock -u 9
fi

# ---------------------------------------------------------------------------
if command -v x86_64-w64-mingw32-gcc-posix >/dev/null; then
  echo "== plain Release build (MinGW) and its .zip"
  wbuild=build/release-mingw
  toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake)
  [ -f "$wbuild/CMakeCache.txt" ] && toolchain=()  # read on the first configure only
  cmake -S . -B "$wbuild" -DCMAKE_BUILD_TYPE=Release -DINKBAND_WERROR=ON "${toolchain[@]}" >/dev/null
  cmake --build "$wbuild" -j "$jobs"
  (cd "$wbuild" && cpack -G ZIP >/dev/null)
  mkdir "$work/zip"
  (cd "$work/zip" && cmake -E tar xf "$root/$wbuild/inkband-$version-win64.zip")
  top=$work/zip/inkband-$version-win64
  for file in bin/inkband.dll lib/libinkband.dll.a lib/inkband.def include/inkband/output_api.h; do
    [ -f "$top/$file" ] || fail "the .zip has no $file"
  done
  # shellcheck disable=SC2046
  x86_64-w64-mingw32-gcc-posix -std=c11 -Wall -Wextra -Werror "$work/src/module_host.c" -o "$work/zip/module_host.exe" \
    $(PKG_CONFIG_PATH=$top/lib/pkgconfig pkg-config --cflags --libs inkband)
  cp "$top/bin/inkband.dll" "$work/zip/"
  if command -v wine >/dev/null; then
    # The Windows tests' Wine prefix, where they made one; a new one otherwise.
    WINEPREFIX=$root/build/mingw/wineprefix
    [ -f "$WINEPREFIX/system.reg" ] || WINEPREFIX=$root/$wbuild/wineprefix
    export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY WAYLAND_DISPLAY
    (cd "$work/zip" && timeout 300 wine module_host.exe </dev/null | tr -d '\r')
    timeout 60 wineserver -w || true
  fi
fi
echo "== package tests passed"
