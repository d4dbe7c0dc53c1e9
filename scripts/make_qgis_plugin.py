#!/usr/bin/env python3
"""Makes the QGIS plugin zip: qgis/korvo_processing with the Python package
under korvo_processing/ext/korvo, and the 64-bit korvo.dll beside the package
when one is given or built (build-win64/korvo.dll). On Linux the plugin loads
KORVO_LIBRARY or the installed libkorvo.so.

    scripts/make_qgis_plugin.py [--out build/korvo_processing.zip] [--dll path/korvo.dll]
"""
import argparse
import os
import sys
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PLUGIN = os.path.join(ROOT, "qgis", "korvo_processing")
PACKAGE = os.path.join(ROOT, "python", "korvo")


def files(top):
    for folder, dirs, names in os.walk(top):
        dirs[:] = sorted(d for d in dirs if d != "__pycache__")
        for n in sorted(names):
            if not n.endswith((".pyc", ".pyo")):
                yield os.path.join(folder, n)


def is_pe64(path):
    with open(path, "rb") as f:
        head = f.read(4096)
    if head[:2] != b"MZ" or len(head) < 64:
        return False
    pe = int.from_bytes(head[60:64], "little")
    return head[pe:pe + 4] == b"PE\0\0" and head[pe + 4:pe + 6] == b"\x64\x86"  # x86-64 machine


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", default=os.path.join(ROOT, "build", "korvo_processing.zip"))
    ap.add_argument("--dll", help="the 64-bit korvo.dll to ship (default: build-win64/korvo.dll if present)")
    args = ap.parse_args()
    dll = args.dll or os.path.join(ROOT, "build-win64", "korvo.dll")
    if args.dll and not os.path.exists(dll):
        sys.exit("no such file: %s" % dll)
    if os.path.exists(dll) and not is_pe64(dll):
        sys.exit("%s is not a 64-bit Windows DLL (QGIS on Windows is 64-bit)" % dll)
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    tmp = args.out + ".part"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as z:
        for path in files(PLUGIN):
            z.write(path, os.path.join("korvo_processing", os.path.relpath(path, PLUGIN)))
        for path in files(PACKAGE):
            z.write(path, os.path.join("korvo_processing", "ext", "korvo", os.path.relpath(path, PACKAGE)))
        if os.path.exists(dll):
            z.write(dll, "korvo_processing/ext/korvo/korvo.dll")
    os.replace(tmp, args.out)
    print(args.out)


if __name__ == "__main__":
    main()
