#!/usr/bin/env bash
# The main job: installs what is missing, builds libkorvo.so and runs the demo
# host on the bundled OpenStreetMap extract of Monaco. The Windows DLL is not
# needed for it; the README says how to build it alone.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh demo
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVO_TESTS=OFF > /dev/null
cmake --build build -j"$jobs" --target korvo korvo_demo
echo "built: build/libkorvo.so"
exec build/examples/korvo_demo data/roads-monaco out/demo
