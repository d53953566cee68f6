#!/usr/bin/env bash
# The project as a packager builds it and a user installs it:
#
#  1. the plain Release build with GCC (warnings as errors) and its tests,
#     from the tracked files alone as a release tarball (`git archive`)
#     holds them, with Debian's compiler and linker flags (hardening);
#  2. `cmake --install` with DESTDIR and the prefix /usr: the installed
#     files, the library's soname, links and exports, the hardening and no
#     run path or build path in the binaries; then a C host of the module
#     built outside the tree against the staged files, with pkg-config and
#     with find_package;
#  3. the .debs (libinkband1, libinkband-dev, inkband): their files and
#     dependencies, lintian, the same bytes when packed again; installed on
#     this machine with apt-get: `inkband print`, the man pages, the
#     completion and the printer application from them; then purged, and
#     the system must be as before;
#  4. the plain Release build with MinGW and its .zip: a program linked
#     against the .zip's import library, run under Wine.
#
#   scripts/test-package.sh            all of it (step 3 needs root or sudo)
#   scripts/test-package.sh --no-deb   without installing the .debs
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${JOBS:-$(nproc)}
deb_install=1
for arg in "$@"; do
  case "$arg" in
    --no-deb) deb_install=0 ;;
    -h|--help) sed -n '2,21p' "$0"; exit 0 ;;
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
deb_packages=(libinkband1 libinkband-dev inkband)
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; fi
  if [ "$installed_here" = 1 ]; then
    echo "== purging the inkband packages this test installed"
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "${deb_packages[@]}" >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# ---------------------------------------------------------------------------
echo "== plain Release build (GCC), as a packager makes it"
# From the files git tracks (with their uncommitted changes), as a release
# tarball holds them: no .git, nothing untracked. Outside a git checkout
# the tree itself.
src=build/release-gcc-src
build=build/release-gcc
if tree=$(git stash create 2>/dev/null) && { [ -n "$tree" ] || tree=$(git rev-parse -q --verify HEAD); }; then
  rm -rf "$src" && mkdir -p "$src"
  git archive "$tree" | tar -x -C "$src"
  echo "built from the files git tracks ($tree): add new files to git"
else
  src=.
fi
# Debian's flags, with every hardening feature, as a Debian build takes
# them (CMake reads no CPPFLAGS). -Wdate-time, with warnings as errors,
# refuses __DATE__ and __TIME__.
flags=()
if command -v dpkg-buildflags >/dev/null; then
  buildflag() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
  flags=(-DCMAKE_C_FLAGS="$(buildflag CFLAGS) $(buildflag CPPFLAGS)"
         -DCMAKE_CXX_FLAGS="$(buildflag CXXFLAGS) $(buildflag CPPFLAGS)"
         -DCMAKE_EXE_LINKER_FLAGS="$(buildflag LDFLAGS)" -DCMAKE_SHARED_LINKER_FLAGS="$(buildflag LDFLAGS)")
  echo "CXXFLAGS: $(buildflag CXXFLAGS) $(buildflag CPPFLAGS); LDFLAGS: $(buildflag LDFLAGS)"
fi
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DINKBAND_WERROR=ON -DCMAKE_INSTALL_PREFIX=/usr "${flags[@]}" >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -j "$jobs" --output-on-failure | grep -v '^ *Start '

# ---------------------------------------------------------------------------
echo "== cmake --install with DESTDIR and the prefix /usr"
stage=$work/stage
DESTDIR=$stage cmake --install "$build" >/dev/null
libdir=$(dirname "$(find "$stage" -name libinkband.so.1 | head -n 1)")
[ "$libdir" != . ] || fail "no libinkband.so.1 installed"
lib=$libdir/libinkband.so.$version
multiarch=${libdir#"$stage"/usr/lib}
# Every file the install puts, and nothing else (the host library, its
# headers and the tests are not installed).
expected=(usr/bin/inkband usr/include/inkband/output_api.h
  "usr/lib$multiarch/libinkband.so" "usr/lib$multiarch/libinkband.so.1" "usr/lib$multiarch/libinkband.so.$version"
  "usr/lib$multiarch/pkgconfig/inkband.pc"
  "usr/lib$multiarch/cmake/inkband/"{inkband-config.cmake,inkband-config-version.cmake,inkband-targets.cmake,inkband-targets-release.cmake}
  usr/share/bash-completion/completions/inkband usr/share/doc/inkband/README.md usr/share/man/man1/inkband.1)
app=""; [ -d app ] && app=1
if [ -n "$app" ]; then
  expected+=(usr/bin/inkband-printer-app usr/lib/systemd/system/inkband-printer-app.service
             usr/share/man/man8/inkband-printer-app.8)
fi
if ! diff <(printf '%s\n' "${expected[@]}" | sort) <(cd "$stage" && find . ! -type d | sed 's|^\./||' | sort) >"$work/files.diff"; then
  cat "$work/files.diff"
  fail "the install's files differ from the expected ones (< expected, > installed)"
fi
soname=$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = libinkband.so.1 ] || fail "soname '$soname', expected libinkband.so.1"
[ "$(readlink "$libdir/libinkband.so.1")" = "libinkband.so.$version" ] || fail "libinkband.so.1 does not link to libinkband.so.$version"
[ "$(readlink "$libdir/libinkband.so")" = libinkband.so.1 ] || fail "libinkband.so does not link to libinkband.so.1"
cmake -DFORMAT=elf -DTOOL=nm -DLIBRARY="$lib" -P tests/blackbox/check_exports.cmake
cmp module/interface/output_api.h "$stage/usr/include/inkband/output_api.h"
binaries=("$stage"/usr/bin/* "$lib")
for binary in "${binaries[@]}"; do
  if has "$(readelf -d "$binary")" '\((RPATH|RUNPATH)\)'; then fail "${binary#"$stage"} has a run path"; fi
done
if command -v hardening-check >/dev/null; then
  # Every feature Debian's flags give here (control-flow protection is not
  # among them). The module calls only memcpy and memset, on sizes known at
  # run time: nothing for the fortified functions to check.
  hardening-check -q --nocfprotection "$stage"/usr/bin/* || fail "the programs lack hardening"
  hardening-check -q --nocfprotection --nofortify "$lib" || fail "the module lacks hardening"
  echo "hardening-check: ${#binaries[@]} binaries hardened"
fi
# Nothing installed names the folder it was built in (the same tree built
# elsewhere gives the same files).
built_in=$(grep -rlF -e "$root" -e "$(readlink -f "$root")" "$stage" || true)
[ -z "$built_in" ] || fail "installed files name the build folder: ${built_in//$stage/}"
tool_version=$(LD_LIBRARY_PATH=$libdir "$stage/usr/bin/inkband" --version)
[ "$tool_version" = "inkband $version" ] || fail "inkband --version says '$tool_version', the project is $version"

echo "== a program outside the tree against the staged install"
cp -r tests/package "$work/src"
mkdir "$work/pkg-config"
# The .pc file names /usr: pkg-config puts the staging folder in front.
export PKG_CONFIG_PATH=$libdir/pkgconfig PKG_CONFIG_SYSROOT_DIR=$stage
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
unset PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR
cmake -S "$work/src" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$stage/usr" >/dev/null
cmake --build "$work/cmake" -j "$jobs" >/dev/null
"$work/cmake/module_host"

# ---------------------------------------------------------------------------
echo "== the .debs"
[ "$(dpkg-parsechangelog -l packaging/debian/changelog -S Version)" = "$version" ] ||
  fail "packaging/debian/changelog does not begin with version $version"
arch=$(dpkg --print-architecture)
debs=()
for package in "${deb_packages[@]}"; do debs+=("$root/$build/${package}_${version}_$arch.deb"); done
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
for deb in "${debs[@]}"; do [ -f "$deb" ] || fail "cpack made no $deb"; done
# Which package holds which files (the rest of the list is the install's, above).
holds() {
  local deb=$1 contents
  contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
  shift
  for file; do has "$contents" "^\\./$file\$" || fail "$(basename "$deb") does not hold $file"; done
}
lib_in=usr/lib$multiarch
holds "${debs[0]}" "$lib_in/libinkband.so.1" "$lib_in/libinkband.so.$version" usr/share/doc/libinkband1/changelog.gz
holds "${debs[1]}" "$lib_in/libinkband.so" usr/include/inkband/output_api.h "$lib_in/pkgconfig/inkband.pc"
holds "${debs[2]}" usr/bin/inkband usr/share/man/man1/inkband.1.gz usr/share/doc/inkband/changelog.gz
[ "$(dpkg-deb -c "${debs[0]}" | grep -c '/libinkband\.so')" = 2 ] || fail "libinkband1 holds more than the library and its soname link"
[ "$(dpkg-deb --ctrl-tarfile "${debs[0]}" | tar -xO ./shlibs)" = "libinkband 1 libinkband1 (>= $version)" ] ||
  fail "libinkband1's shlibs file is not 'libinkband 1 libinkband1 (>= $version)'"
depends=$(dpkg-deb -f "${debs[2]}" Depends)
echo "inkband Depends: $depends"
for needed in libinkband1 libc6 libstdc++6 libpng16-16 libjpeg62-turbo libtiff6 libexif12 libpoppler126 liblcms2-2; do
  [[ ", $depends" == *", $needed "* ]] || fail "inkband does not depend on $needed"
done
[ "$(dpkg-deb -f "${debs[1]}" Depends)" = "libinkband1 (= $version)" ] || fail "libinkband-dev does not depend on libinkband1 (= $version)"
if command -v lintian >/dev/null; then
  # Left for whoever ships the packages: the maintainer's address (set
  # CPACK_PACKAGE_CONTACT and the changelog's) and the copyright file.
  if ! found=$(lintian --fail-on error,warning --suppress-tags bogus-mail-host,bogus-mail-host-in-debian-changelog,no-copyright-file \
                 "${debs[@]}" 2>&1); then
    echo "$found"
    fail "lintian finds faults in the .debs"
  fi
  echo "lintian: no errors or warnings but the maintainer's address and the copyright file"
fi
# Packed again, the same bytes.
sha256sum "${debs[@]}" >"$work/debs.sha256"
(cd "$build" && cpack -G DEB >/dev/null)
sha256sum --quiet -c "$work/debs.sha256" || fail "the .debs differ when packed again"

if [ "$deb_install" = 0 ]; then
  echo "== .debs not installed (--no-deb)"
else
  # One test at a time on a machine may install and remove the packages.
  lockdir=/run/lock; [ -d "$lockdir" ] || lockdir=/tmp
  exec 9>"$lockdir/inkband-package-test.lock"
  flock 9
  apt_get() { $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=600 "$@"; }
  present=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${deb_packages[@]}" 2>/dev/null | awk '$1 !~ /^.n/ {print $2}' || true)
  if [ -n "$present" ]; then
    echo "installed (from an earlier run?): purging $present first"
    # shellcheck disable=SC2086
    apt_get purge $present >/dev/null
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

  echo "== apt-get install ${deb_packages[*]}"
  installed_here=1
  apt_get install "${debs[@]}" >/dev/null
  dpkg -L "${deb_packages[@]}" >"$work/package.files"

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
  # The pages as installed render without a warning and have a name line
  # for whatis and apropos.
  for page in /usr/share/man/man1/inkband.1.gz ${app:+/usr/share/man/man8/inkband-printer-app.8.gz}; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$page renders with warnings: $warnings"
    lexgrog "$page" >/dev/null || fail "lexgrog finds no name line in $page"
  done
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

  if [ -n "$app" ]; then
    [ -x /usr/bin/inkband-printer-app ] || fail "the package has no inkband-printer-app"
    has "$(env MANPAGER=cat man 8 inkband-printer-app 2>/dev/null)" '^EXIT STATUS' ||
      fail "man inkband-printer-app shows no page"
    unit=$(grep '/systemd/system/inkband-printer-app.service$' package.files) || fail "the package has no systemd unit"
    if command -v systemd-analyze >/dev/null; then
      systemd-analyze verify "$unit" || fail "systemd-analyze finds faults in $unit"
    fi
    # Enabled by an administrator: the purge below must remove the link.
    if command -v systemctl >/dev/null; then
      $SUDO systemctl enable inkband-printer-app.service 2>/dev/null
      [ -L /etc/systemd/system/multi-user.target.wants/inkband-printer-app.service ] ||
        fail "systemctl enable made no link for inkband-printer-app.service"
    fi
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

  echo "== apt-get purge ${deb_packages[*]}"
  apt_get purge "${deb_packages[@]}" >/dev/null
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
  [ -z "$left" ] || fail "files of the packages left after purging them: $left"
  snapshot >"$work/after.files"
  packages >"$work/after.packages"
  if ! diff "$work/before.files" "$work/after.files" >"$work/files.diff" ||
     ! diff "$work/before.packages" "$work/after.packages" >>"$work/files.diff"; then
    head -n 40 "$work/files.diff"
    fail "the system differs from before the .debs were installed"
  fi
  echo "purged: $(wc -l <"$work/package.files") paths of the packages gone, the system as before"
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
