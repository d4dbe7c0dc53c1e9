#!/usr/bin/env bash
# Installs what is missing, builds every target and runs every test: the Linux
# tests, the same tests under ASan + UBSan, the export tables of libkorvo.so and
# korvo.dll, the Windows host under wine, and the fuzz targets briefly.
#
# Both Windows DLLs ship: the i686 korvo.dll and the x86_64 one. Both are built,
# their export tables and the host declarations' argument sizes checked, and the
# x86_64 DLL runs under wine64 in every run. Where this machine also runs 32-bit
# x86 code, the i686 DLL runs under 32-bit wine first; where it cannot (a kernel
# without 32-bit support) that step is left out. KORVO_FORCE_NO_WIN32=1 leaves
# it out on any machine.
#
# Every tool is installed here, so a test that skips for a missing tool fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
started=$(date +%s)
# A stage heading with the time spent so far, so a slow stage shows in the log.
stage() { echo "== $* ($(( $(date +%s) - started )) s)"; }
stage "Setup: the packages the tests need"
bash scripts/setup.sh
jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1
export WINEDEBUG=-all
export KORVO_REQUIRE_TOOLS=1
# The precompiled headers would otherwise make every compile a cache miss.
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime

# ctest that fails when nothing ran or anything was skipped.
run_ctest() {
  local dir=$1
  shift
  local log="$dir/ctest.log" rc=0
  ctest --test-dir "$dir" --no-tests=error "$@" 2>&1 | tee "$log" || rc=$?
  [ "$rc" = 0 ] || return "$rc"
  if grep -E '\*\*\*Skipped|\*\*\*Not Run|\((Skipped|Disabled)\)' "$log"; then
    echo "FAILED: the tests above were skipped; every tool is installed here, so a skip hides a fault" >&2
    return 1
  fi
}

# A Windows path for wine; an empty or failed answer ends the run.
winpath() {
  local p
  p=$(winepath -w "$1") || { echo "FAILED: winepath -w $1" >&2; return 1; }
  [ -n "$p" ] || { echo "FAILED: winepath -w $1 gave nothing" >&2; return 1; }
  printf '%s' "$p"
}

# The wine host, the TAB binding and toolreg against one Windows build.
run_windows_tests() {
  local win=$1 out
  for s in tests/windows/*.sh; do
    echo "-- $s"
    bash "$s" "$win" "$root/build"
  done
  out=$(winpath "$root/build/test-output/wine")
  echo "-- korvo_host.exe"
  (cd "$win" && wine korvo_host.exe korvo.dll "$out") | tee "$win/korvo_host.log"
  # The host reports "N passed, 0 failed" and fails on its own when a check
  # fails; this guards against a host that ran nothing.
  tr -d '\r' < "$win/korvo_host.log" | grep -Eq '^[1-9][0-9]* passed, 0 failed$' ||
    { echo "FAILED: the wine host ran no checks" >&2; return 1; }
  # The generated declarations: the C table under wine prints what the Python
  # declarations print against libkorvo.so.
  echo "-- korvo_decl_host.exe"
  local net="$win/test-output/decl_host"
  rm -rf "$net" && mkdir -p "$net"
  (cd "$win" && wine korvo_decl_host.exe korvo.dll "$(winpath "$root/data/roads-monaco/shp/monaco_links")" \
    "$(winpath "$net")") | tr -d '\r' > "$win/decl_host.log"
  python3 tests/bindings/sample.py --compare "$root/build/test-output/bindings_sample.txt" "$win/decl_host.log" ||
    { echo "FAILED: the declarations sample differs between libkorvo.so and $win/korvo.dll" >&2; return 1; }
}

# Points wine and its helper scripts at the 64-bit loader, with a prefix of its own.
use_wine64() {
  bash scripts/setup.sh win64
  export WINEARCH=win64 WINEPREFIX="$prefix/wine64"
  # wine's own helper scripts (wineboot, winepath) call wine by name: point
  # that name at the 64-bit loader so that the 32-bit one is never tried.
  local shims="$prefix/bin"
  mkdir -p "$shims"
  for n in wine wine-stable; do
    printf '#!/bin/sh\nexec /usr/lib/wine/wine64 "$@"\n' > "$shims/$n"
    chmod +x "$shims/$n"
  done
  export PATH="$shims:$PATH" WINELOADER=/usr/lib/wine/wine64
}

stage "Linux build and tests"
# The benchmarks are built (not run) so that they keep compiling.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVO_TESTS=ON -DKORVO_BENCH=ON > /dev/null
cmake --build build -j"$jobs"
run_ctest build -j"$jobs" --timeout 900

stage "Install into a temporary prefix; a C program (pkg-config) and a CMake project (find_package) use it"
bash tests/install/check_install.sh "$root" "$root/build"

stage "Windows builds (i686 and x86_64 korvo.dll), their export tables and the declarations' sizes"
cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build-win32 -j"$jobs"
tests/check_exports.sh dll build-win32/korvo.dll tests/exports.txt
cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build-win64 -j"$jobs"
OBJDUMP=x86_64-w64-mingw32-objdump tests/check_exports.sh dll build-win64/korvo.dll tests/exports.txt
# The i686 objects still carry _Name@N: N is what each host declaration must add up to.
python3 scripts/check_bindings.py --root . --objects build-win32/CMakeFiles/korvo_obj.dir \
  --dll build-win32/korvo.dll --dll64 build-win64/korvo.dll
# The Windows zip: both DLLs, toolreg.exe, the host files.
bash scripts/package_windows.sh build-win32 build-win64 build/korvo-windows.zip
# What the generated declarations print on Linux, for the wine hosts to match.
mkdir -p build/test-output
python3 tests/bindings/sample.py build/libkorvo.so data/roads-monaco/shp/monaco_links \
  build/test-output/bindings_sample_net --check > build/test-output/bindings_sample.txt

prefix=$(mktemp -d)
trap 'wineserver -k > /dev/null 2>&1 || true; rm -rf "$prefix"' EXIT
export WINEPREFIX="$prefix/wine"

# Whether 32-bit code runs: the 32-bit loader runs a tiny i686 program.
win32=no
why="forced by KORVO_FORCE_NO_WIN32"
if [ "${KORVO_FORCE_NO_WIN32:-0}" = 0 ]; then
  printf '#include <stdio.h>\nint main(void) { puts("korvo-win32-ok"); return 0; }\n' > build-win32/probe.c
  i686-w64-mingw32-gcc -o build-win32/probe.exe build-win32/probe.c
  if probe=$(WINEARCH=win32 timeout 600 wine build-win32/probe.exe 2> build-win32/probe.err) &&
     [ "$(printf '%s' "$probe" | tr -d '\r')" = korvo-win32-ok ]; then
    win32=yes
  else
    why="the 32-bit loader failed: $(head -c 300 build-win32/probe.err | tr '\n' ' ')"
    wineserver -k > /dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
  fi
fi

if [ "$win32" = yes ]; then
  stage "Windows: i686 korvo.dll under 32-bit wine (this machine runs 32-bit code)"
  export WINEARCH=win32
  # A prefix that does not boot fails the host and scripts that follow.
  wineboot -i > /dev/null 2>&1 || true
  run_windows_tests "$root/build-win32"
  wineserver -k > /dev/null 2>&1 || true
else
  stage "Windows: i686 korvo.dll not run, 32-bit wine not usable ($why)"
fi
stage "Windows: x86_64 korvo.dll under wine64"
use_wine64
wineboot -i > /dev/null 2>&1 || true
run_windows_tests "$root/build-win64"
wineserver -k > /dev/null 2>&1 || true

stage "ASan + UBSan build and tests"
# -O1: the sanitisers' own advice, and the tests run twice as fast as
# unoptimised. -g1 keeps the files and lines of a report's stack and
# compiles a fifth faster than full debug information.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" -DCMAKE_C_FLAGS_DEBUG="-g1 -O1" \
  -DKORVO_SANITIZE=ON > /dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest build-asan -j"$jobs" --timeout 1800

stage "Fuzz targets (briefly)"
# Line tables only: a finding's stack still has files and lines.
fuzz_flags="-O1 -gline-tables-only -DNDEBUG"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DKORVO_FUZZ=ON -DKORVO_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$fuzz_flags" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$fuzz_flags" > /dev/null
cmake --build build-fuzz -j"$jobs"
# One target per core; each stops at its first finding and its log is shown.
fuzz_one() {
  local f=$1 name corpus
  name=$(basename "$f")
  corpus="tests/fuzz/corpus/${name#fuzz_}"
  mkdir -p "build-fuzz/work-$name"
  "$f" -max_total_time=15 -rss_limit_mb=2048 "build-fuzz/work-$name" $( [ -d "$corpus" ] && echo "$corpus" ) \
    > "build-fuzz/$name.log" 2>&1 || { echo "FAILED: $name"; tail -40 "build-fuzz/$name.log"; return 1; }
  echo "-- $name"
}
export -f fuzz_one
targets=()
for f in build-fuzz/tests/fuzz/fuzz_*; do [ -x "$f" ] && targets+=("$f"); done
[ ${#targets[@]} -gt 0 ] || { echo "FAILED: no fuzz targets were built" >&2; exit 1; }
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'fuzz_one "$1"' _ {}

if [ "$win32" = yes ]; then path="i686 under 32-bit wine and x86_64 under wine64"; else path="x86_64 under wine64 (i686 not run: $why)"; fi
echo "== all tests passed; Windows path: $path; $(( $(date +%s) - started )) s"
