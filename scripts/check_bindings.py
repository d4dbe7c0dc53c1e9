#!/usr/bin/env python3
"""Checks the generated host declarations against the built DLL.

    check_bindings.py --root DIR (--objects DIR [--nm NM] | --symbols FILE)
                      (--dll DLL [--objdump OBJDUMP] | --exports FILE)
                      [--dll64 DLL --objdump64 OBJDUMP]

A standard-call function removes its own arguments, so a declaration whose
parameters add up to another size than the function's unbalances the host's
stack. The i686 objects name each export `_Name@N`, N being the bytes of its
arguments; this script reads N from them (nm on the objects, before the DLL's
--kill-at drops the suffix) and parses every 32-bit host file on its own terms
(MapBasic, Visual Basic, Avenue, the Python ctypes table): each export of the
DLL is declared exactly once in each, no file declares a name the DLL lacks,
and the declared parameters add up to N. The 64-bit VBA module has no sizes to
compare (every argument takes one 8-byte slot); its names must equal the
64-bit DLL's. --symbols and --exports take nm output and a name list instead of
the build, for tests.
"""
import argparse
import ctypes
import importlib.util
import json
import os
import re
import subprocess
import sys

# ---- what the DLL says ----


def decorated_sizes(nm_text):
    sizes = {}
    for line in nm_text.splitlines():
        m = re.search(r"\s[T]\s_(\w+)@(\d+)$", line.strip())
        if m:
            sizes[m.group(1)] = int(m.group(2))
    return sizes


def nm_objects(nm, folder):
    objs = []
    for dirpath, _, files in os.walk(folder):
        objs += [os.path.join(dirpath, f) for f in files if f.endswith((".obj", ".o"))]
    if not objs:
        raise SystemExit("check_bindings: no object files below %s" % folder)
    return subprocess.run([nm, "--defined-only"] + sorted(objs), check=True, capture_output=True, text=True).stdout


def dll_exports(objdump, dll):
    text = subprocess.run([objdump, "-p", dll], check=True, capture_output=True, text=True).stdout
    names, on = set(), False
    for line in text.splitlines():
        if "[Ordinal/Name Pointer] Table" in line:
            on = True
            continue
        if on and re.match(r"^\s*\[", line):
            names.add(line.split()[-1])
        elif on and not line.strip():
            on = False
    if not names:
        raise SystemExit("check_bindings: %s exports nothing" % dll)
    return names


# ---- what each host file declares: name -> list of parameter sizes ----

DECLARE = re.compile(r'^(?:Public\s+|Private\s+)?Declare\s+(?:PtrSafe\s+)?(Sub|Function)\s+(\w+)\s+Lib\s+"([^"]+)"'
                     r'\s*(?:Alias\s+"([^"]+)"\s*)?\((.*)\)(?:\s+As\s+\w+)?\s*$', re.I)
BASIC_PARAM = re.compile(r"^(?:(ByVal|ByRef)\s+)?(\w+)\s+As\s+(\w+)$", re.I)
# Bytes of a value passed ByVal; anything by reference is one 4-byte address.
MAPBASIC_BYVAL = {"smallint": 4, "integer": 4, "float": 8, "string": 4, "logical": 4}
VB_BYVAL = {"byte": 4, "boolean": 4, "integer": 4, "long": 4, "single": 4, "double": 8, "currency": 8,
            "string": 4, "longptr": 4}


def parse_basic(text, byval_sizes, path):
    decls, errors = [], []
    for no, line in enumerate(text.splitlines(), 1):
        line = line.strip()
        if not re.match(r"^(?:Public\s+|Private\s+)?Declare\b", line, re.I):
            continue
        m = DECLARE.match(line)
        if not m:
            errors.append("%s:%d: unreadable declaration" % (path, no))
            continue
        name = m.group(4) or m.group(2)
        sizes = []
        params = m.group(5).strip()
        for p in (params.split(",") if params else []):
            pm = BASIC_PARAM.match(p.strip())
            if not pm:
                errors.append("%s:%d: %s: unreadable parameter '%s'" % (path, no, name, p.strip()))
                break
            by, ptype = (pm.group(1) or "ByRef").lower(), pm.group(3).lower()
            if by == "byref":
                sizes.append(4)
            elif ptype in byval_sizes:
                sizes.append(byval_sizes[ptype])
            else:
                errors.append("%s:%d: %s: type %s has no known size" % (path, no, name, pm.group(3)))
                break
        else:
            decls.append((name, sizes))
    return decls, errors, set()


AVENUE_MAKE = re.compile(r'DLLProc\.Make\(\s*\w+\s*,\s*"(\w+)"\s*,\s*#(\w+)\s*,\s*\{([^}]*)\}\s*\)')
AVENUE_SIZES = {"DLLPROC_TYPE_INT16": 4, "DLLPROC_TYPE_INT32": 4, "DLLPROC_TYPE_FLOAT": 4,
                "DLLPROC_TYPE_STR": 4, "DLLPROC_TYPE_POINTER": 4}


def parse_avenue(path, text):
    decls, errors, excused, replacements = [], [], set(), []
    for no, line in enumerate(text.splitlines(), 1):
        if re.match(r"^'\s*NotDeclared:", line):
            skip = re.match(r"^'\s*NotDeclared:\s*(\w+)\s+\((?:use (\w+)|takes or returns a double; no A variant)\)\s*$",
                            line)
            if not skip:
                errors.append("%s:%d: a NotDeclared line names neither an A variant nor a double" % (path, no))
            else:
                excused.add(skip.group(1))
                if skip.group(2):
                    replacements.append((no, skip.group(1), skip.group(2)))
            continue
        if "DLLProc.Make" not in line:
            continue
        m = AVENUE_MAKE.search(line)
        if not m:
            errors.append("%s:%d: unreadable DLLProc.Make" % (path, no))
            continue
        sizes = []
        for t in filter(None, (s.strip().lstrip("#") for s in m.group(3).split(","))):
            if t not in AVENUE_SIZES:
                errors.append("%s:%d: %s: argument type %s has no known size" % (path, no, m.group(1), t))
                break
            sizes.append(AVENUE_SIZES[t])
        else:
            decls.append((m.group(1), sizes))
    declared = {n for n, _ in decls}
    for no, name, variant in replacements:
        if variant not in declared:
            errors.append("%s:%d: %s is replaced by %s, which is not declared" % (path, no, name, variant))
    return decls, errors, excused


def parse_python(path):
    spec = importlib.util.spec_from_file_location("korvo_capi_checked", path)
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    # Sizes on the i686 stack: only a double takes two slots.
    return [(n, [8 if a is ctypes.c_double else 4 for a in args]) for n, (_, args) in mod.PROTOTYPES.items()], [], set()


def parse_json(path):
    with open(path, encoding="utf-8") as f:
        desc = json.load(f)
    return [(e["name"], [e["stdcall_bytes"]]) for e in desc["exports"]], [], set()


# ---- the comparison ----


def compare(label, decls, excused, exports, sizes):
    errors = []
    seen = {}
    for name, s in decls:
        seen[name] = seen.get(name, 0) + 1
        if seen[name] == 2:
            errors.append("%s: %s is declared more than once" % (label, name))
        if name not in exports:
            errors.append("%s: %s is not an export of the DLL" % (label, name))
        elif sizes is not None and name in sizes and sum(s) != sizes[name]:
            errors.append("%s: %s declares %d bytes of parameters, the DLL takes %d (_%s@%d)"
                          % (label, name, sum(s), sizes[name], name, sizes[name]))
    for name in sorted(excused):
        if name not in exports:
            errors.append("%s: %s is listed as not declared but is not an export" % (label, name))
        elif name in seen:
            errors.append("%s: %s is both declared and listed as not declared" % (label, name))
    for name in sorted(exports - set(seen) - excused):
        errors.append("%s: %s is not declared" % (label, name))
    return errors


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--root", required=True, help="the source tree (bindings/ and python/)")
    ap.add_argument("--objects", help="folder of the i686 objects")
    ap.add_argument("--nm", default="i686-w64-mingw32-nm")
    ap.add_argument("--symbols", help="nm output to read instead of --objects")
    ap.add_argument("--dll", help="the i686 korvo.dll")
    ap.add_argument("--objdump", default="i686-w64-mingw32-objdump")
    ap.add_argument("--exports", help="a list of export names instead of --dll")
    ap.add_argument("--dll64", help="the x86_64 korvo.dll, for the 64-bit VBA module")
    ap.add_argument("--objdump64", default="x86_64-w64-mingw32-objdump")
    a = ap.parse_args(argv)

    if a.symbols:
        with open(a.symbols, encoding="utf-8") as f:
            nm_text = f.read()
    elif a.objects:
        nm_text = nm_objects(a.nm, a.objects)
    else:
        ap.error("--objects or --symbols is required")
    if a.exports:
        with open(a.exports, encoding="utf-8") as f:
            exports = {l.strip() for l in f if l.strip()}
    elif a.dll:
        exports = dll_exports(a.objdump, a.dll)
    else:
        ap.error("--dll or --exports is required")

    all_sizes = decorated_sizes(nm_text)
    sizes = {n: all_sizes[n] for n in exports if n in all_sizes}
    errors = ["DLL: %s has no decorated symbol _%s@N in the objects" % (n, n) for n in sorted(exports - set(sizes))]

    r = lambda *p: os.path.join(a.root, *p)
    files = [
        ("bindings/mapbasic/korvo.def", lambda p, t: parse_basic(t, MAPBASIC_BYVAL, p)),
        ("bindings/vb/korvo.bas", lambda p, t: parse_basic(t, VB_BYVAL, p)),
        ("bindings/avenue/korvo.ave", parse_avenue),
        ("python/korvo/_capi.py", lambda p, t: parse_python(p)),
        ("bindings/exports.json", lambda p, t: parse_json(p)),
    ]
    for rel, parse in files:
        path = r(rel)
        if not os.path.exists(path):
            errors.append("%s: missing" % rel)
            continue
        with open(path, encoding="utf-8") as f:
            decls, errs, excused = parse(path, f.read())
        errors += errs + compare(rel, decls, excused, exports, sizes)

    vba64 = r("bindings/vba64/korvo64.bas")
    with open(vba64, encoding="utf-8") as f:
        decls64, errs, _ = parse_basic(f.read(), VB_BYVAL, vba64)
    exports64 = dll_exports(a.objdump64, a.dll64) if a.dll64 else exports
    errors += errs + compare("bindings/vba64/korvo64.bas", decls64, set(), exports64, None)

    if errors:
        print("\n".join(errors), file=sys.stderr)
        print("check_bindings: %d problems" % len(errors), file=sys.stderr)
        return 1
    print("check_bindings: %d exports; every host file declares each once with the DLL's argument sizes"
          % len(exports))
    return 0


if __name__ == "__main__":
    sys.exit(main())
