#!/usr/bin/env bash
# Files the DLL writes, read back on Linux: the host's isoreach_monaco and
# gisout_geojson_monaco run alone, then gisout_readback.py judges their
# service areas with shapely and their GeoJSON layers with ogrinfo.
# Arguments: <Windows build dir> <linux build dir>.
set -euo pipefail
win=$1
lin=$2
here=$(cd "$(dirname "$0")" && pwd)
out="$lin/test-output/wine"
data=$(winepath -w "$out")
[ -n "$data" ] || { echo "winepath gave no path for $out"; exit 1; }
for t in isoreach_monaco gisout_geojson_monaco; do
  log=$(cd "$win" && KORVO_HOST_ONLY=$t wine korvo_host.exe korvo.dll "$data" | tr -d '\r') || true
  printf '%s\n' "$log"
  printf '%s\n' "$log" | grep -qx '1 passed, 0 failed' || { echo "FAILED: host test $t"; exit 1; }
done
# The interpreter with the distribution's shapely, as the Linux oracles use.
py=/usr/bin/python3
[ -x "$py" ] || py=python3
"$py" "$here/gisout_readback.py" "$out"
