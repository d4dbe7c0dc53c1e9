#!/usr/bin/env bash
# Builds the Windows zip from the two cross-builds: win32/ and win64/ korvo.dll,
# toolreg.exe, the host declarations and a short text, then reads it back.
# usage: package_windows.sh WIN32_BUILD WIN64_BUILD OUT.zip
set -euo pipefail
cd "$(dirname "$0")/.."
w32=$1 w64=$2 out=$3
fail() { echo "FAILED: $*" >&2; exit 1; }
i686-w64-mingw32-objdump -f "$w32/korvo.dll" | grep -q 'file format pei-i386' || fail "$w32/korvo.dll is not 32-bit"
x86_64-w64-mingw32-objdump -f "$w64/korvo.dll" | grep -q 'file format pei-x86-64' || fail "$w64/korvo.dll is not 64-bit"
python3 - "$w32" "$w64" "$out" <<'PY'
import os, sys, zipfile
w32, w64, out = sys.argv[1:4]
files = [
    (os.path.join(w32, "korvo.dll"), "win32/korvo.dll"),
    (os.path.join(w64, "korvo.dll"), "win64/korvo.dll"),
    (os.path.join(w32, "toolreg.exe"), "toolreg.exe"),
    ("bindings/README-windows.txt", "README.txt"),
    ("bindings/mapbasic/korvo.def", "mapbasic/korvo.def"),
    ("bindings/vb/korvo.bas", "vb/korvo.bas"),
    ("bindings/vba64/korvo64.bas", "vba64/korvo64.bas"),
    ("bindings/avenue/korvo.ave", "avenue/korvo.ave"),
    ("bindings/c/korvo_procs.h", "c/korvo_procs.h"),
    ("bindings/exports.json", "exports.json"),
    ("include/korvo.h", "include/korvo.h"),
]
os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    for src, name in files:
        z.write(src, "korvo/" + name)
with zipfile.ZipFile(out) as z:
    assert z.testzip() is None
    names = set(z.namelist())
    missing = ["korvo/" + n for _, n in files if "korvo/" + n not in names]
    assert not missing, missing
    for src, name in files:
        with open(src, "rb") as f:
            assert z.read("korvo/" + name) == f.read(), name
print("%s: %d files" % (out, len(files)))
PY
