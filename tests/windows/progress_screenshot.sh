#!/usr/bin/env bash
# The progress window of a network creation on a virtual display: the host
# checks the window and its label through the window API and saves the
# screen while it is up; the PNG stays in <linux build>/test-output/wine/ as
# the test's artefact. Skipped without Xvfb. Arguments: <build-win32 dir> <linux build dir>.
set -euo pipefail
win=$1
lin=$2
if ! command -v Xvfb > /dev/null; then
  echo "SKIPPED: Xvfb is not installed"
  exit 0
fi
out="$lin/test-output/wine"
mkdir -p "$out"
display=
for n in $(seq 91 120); do
  if [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no free display"; exit 1; }
Xvfb "$display" -screen 0 1024x768x24 > /dev/null 2>&1 &
xpid=$!
# Wine binds a prefix's desktop to the display it first saw: restart it
# here, and let every wine program (winepath too) see the virtual display.
wineserver -k 2> /dev/null || true
export DISPLAY="$display"
trap 'wineserver -k 2> /dev/null || true; kill "$xpid" 2> /dev/null || true' EXIT
sleep 2
rm -f "$out/progress_window.bmp" "$out/progress_window.png"
(cd "$win" && KORVO_HOST_ONLY=progress_windows \
  KORVO_SCREENSHOT="$(winepath -w "$out/progress_window.bmp")" \
  wine korvo_host.exe korvo.dll "$(winepath -w "$out")")
[ -s "$out/progress_window.bmp" ] || { echo "no screenshot taken"; exit 1; }
# BMP to PNG with the standard library; an empty desktop is one colour, the
# window brings its frame, text and bar.
python3 - "$out/progress_window.bmp" "$out/progress_window.png" <<'PY'
import struct, sys, zlib
b = open(sys.argv[1], "rb").read()
off, = struct.unpack_from("<I", b, 10)
w, h, _, bits = struct.unpack_from("<iiHH", b, 18)
assert bits == 24, bits
stride = (w * 3 + 3) & ~3
rows, colours = [], set()
for y in range(h - 1, -1, -1):
    line = b[off + y * stride: off + y * stride + 3 * w]
    rgb = bytearray(3 * w)
    rgb[0::3], rgb[1::3], rgb[2::3] = line[2::3], line[1::3], line[0::3]
    colours.update(rgb[i:i + 3].hex() for i in range(0, len(rgb), 3 * 7))
    rows.append(b"\0" + bytes(rgb))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")
open(sys.argv[2], "wb").write(png)
print("screenshot %s: %dx%d, %d colours sampled" % (sys.argv[2], w, h, len(colours)))
sys.exit(0 if len(colours) >= 4 else 1)
PY
rm -f "$out/progress_window.bmp"
