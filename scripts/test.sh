#!/usr/bin/env bash
# Installs what is missing, builds both targets and runs every test:
# the Linux tests, the same tests under ASan + UBSan, the export tables of
# libkorvo.so and korvo.dll, the 32-bit host under wine, and the fuzz targets briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/setup.sh
jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1
export WINEDEBUG=-all

echo "== Linux build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVO_TESTS=ON > /dev/null
cmake --build build -j"$jobs"
ctest --test-dir build -j"$jobs" --timeout 900

echo "== Windows build (i686, korvo.dll) and the 32-bit host under wine"
cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build-win32 -j"$jobs"
tests/check_exports.sh dll build-win32/korvo.dll tests/exports.txt
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
export WINEPREFIX="$prefix"
wineboot -i > /dev/null 2>&1 || true
for s in tests/windows/*.sh; do
  [ -e "$s" ] || continue
  echo "-- $s"
  bash "$s" "$root/build-win32" "$root/build"
done
(cd build-win32 && wine korvo_host.exe korvo.dll "$(winepath -w "$root/build/test-output/wine" 2>/dev/null || echo .)")

echo "== ASan + UBSan build and tests"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKORVO_SANITIZE=ON > /dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan -j"$jobs" --timeout 1800

echo "== Fuzz targets (briefly)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DKORVO_FUZZ=ON -DKORVO_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build-fuzz -j"$jobs"
for f in build-fuzz/tests/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus="tests/fuzz/corpus/${name#fuzz_}"
  mkdir -p "build-fuzz/work-$name"
  echo "-- $name"
  "$f" -max_total_time=20 -rss_limit_mb=2048 "build-fuzz/work-$name" $( [ -d "$corpus" ] && echo "$corpus" ) > "build-fuzz/$name.log" 2>&1 || { tail -40 "build-fuzz/$name.log"; exit 1; }
done
echo "== all tests passed"
