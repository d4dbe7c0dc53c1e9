#!/usr/bin/env bash
# The main job: installs what is missing, builds libkorvo.so and korvo.dll, and
# runs the demo host on the bundled OpenStreetMap extract of Monaco.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh demo
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVO_TESTS=OFF > /dev/null
cmake --build build -j"$jobs" --target korvo korvo_demo
cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build-win32 -j"$jobs" --target korvo
echo "built: build/libkorvo.so and build-win32/korvo.dll"
exec build/examples/korvo_demo data/roads-monaco out/demo
