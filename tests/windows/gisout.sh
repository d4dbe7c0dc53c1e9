#!/usr/bin/env bash
# The TAB binding of korvo.dll against a stand-in library: a copy of korvo.dll
# next to the stand-in of the accepted version, then next to one of a rejected
# version, and next to a stand-in feature access library. Arguments: <build-win32 dir> <linux build dir>.
set -euo pipefail
win=$1
lin=$2
data=$(winepath -w "$lin/test-output/wine")
[ -n "$data" ] || { echo "winepath gave no path for $lin/test-output/wine"; exit 1; }
for variant in current old mfal; do
  dir="$win/gisout_mitab_$variant"
  [ "$variant" = mfal ] && dir="$win/gisout_mfal"
  cp "$win/korvo.dll" "$dir/korvo.dll"
  (cd "$dir" && wine "$win/gisout_mitab_host.exe" "$(winepath -w "$dir/korvo.dll")" "$data" "$variant")
done
