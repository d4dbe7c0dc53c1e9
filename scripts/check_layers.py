#!/usr/bin/env python3
"""Fails when a file under src/ includes a folder that is not below its own.

One line of LAYERS per folder, lowest first; folders on the same line are
peers and may not include each other unless PEER_ALLOWED says so.
"""
import pathlib
import re
import sys

LAYERS = [
    ["base"],
    ["platform"],
    ["formats"],
    ["network"],
    ["routing"],
    ["gisout"],
    ["creation"],
    ["turns", "isochrones", "optimisation", "analysis", "directions", "host"],
    ["capi"],
]

# (includer, included) pairs of peers that may include each other's headers.
PEER_ALLOWED = set()

# The public header is the export list; only the export layer implements it.
PUBLIC_HEADERS = {"korvo.h": {"capi"}}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    src = root / "src"
    level = {folder: i for i, line in enumerate(LAYERS) for folder in line}
    errors = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".hpp", ".cpp", ".c", ".inc") or not path.is_file():
            continue
        rel = path.relative_to(src)
        own = rel.parts[0]
        if len(rel.parts) < 2:
            errors.append(f"src/{rel}: files belong in a layer folder")
            continue
        if own not in level:
            errors.append(f"src/{rel}: folder '{own}' is not in the layer table of {pathlib.Path(__file__).name}")
            continue
        for n, text in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            m = INCLUDE.match(text)
            if not m:
                continue
            target = m.group(1)
            where = f"src/{rel}:{n}: includes \"{target}\""
            if "/" not in target:
                allowed = PUBLIC_HEADERS.get(target)
                if allowed is not None and own not in allowed:
                    errors.append(f"{where}, which only {', '.join(sorted(allowed))} may include")
                elif allowed is None and not (path.parent / target).exists():
                    errors.append(f"{where}: name headers by their folder")
                continue
            other = target.split("/")[0]
            if other not in level:
                errors.append(f"{where}: '{other}' is not a layer folder")
            elif other == own or level[other] < level[own] or (own, other) in PEER_ALLOWED:
                continue
            elif level[other] == level[own]:
                errors.append(f"{where}: '{own}' and '{other}' are peers and may not include each other")
            else:
                errors.append(f"{where}: '{other}' lies above '{own}'")
    for e in errors:
        print(e)
    if errors:
        print(f"{len(errors)} include(s) against the layering")
        return 1
    print("layering: every include points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
