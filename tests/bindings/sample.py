#!/usr/bin/env python3
"""The sample of tests/windows/decl_host/decl_host.c through the generated
Python declarations (python/korvo/_capi.py), printing the same lines.

    sample.py LIBRARY SHP_BASE NETWORK_DIR [--check]
    sample.py --compare EXPECTED GOT

--check also asserts what the lines must say, so that the sample fails on its
own on Linux; scripts/test.sh compares its lines with the wine host's
(--compare: words equal, numbers with a '.' within 1e-9 relative, since the
two C runtimes may round the last bit of a distance differently).
"""
import ctypes
import importlib.util
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The declarations alone, without the package (which needs numpy).
_spec = importlib.util.spec_from_file_location("_capi", os.path.join(ROOT, "python", "korvo", "_capi.py"))
_capi = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_capi)


def run(lib_path, shp_base, network_dir):
    k = _capi.load(lib_path)  # declares every export, so a missing one fails here
    lines = ["missing 0"]
    k.SetDirectory(network_dir.encode())
    k.SetCoord(10)
    k.SetUnit(0)
    lines.append("create %d" % k.NWCreateSHP(shp_base.encode(), 0, b""))
    lines.append("load %d nodes %d links %d" % (k.NWLoad(b""), k.NodeMax(), k.LinkMax()))
    frm, to, to_a = ctypes.c_int32(), ctypes.c_int32(), ctypes.c_int32()
    d1, d2, d2a = ctypes.c_double(), ctypes.c_double(), ctypes.c_float()
    lines.append("snap %d %d %.6f" % (k.Coordinate2Node(7.41977, 43.73906, ctypes.byref(frm), ctypes.byref(d1)),
                                      frm.value, d1.value))
    lines.append("snap %d %d %.6f" % (k.Coordinate2Node(7.42818, 43.73940, ctypes.byref(to), ctypes.byref(d2)),
                                      to.value, d2.value))
    lines.append("snapA %d %d %.4f" % (k.Coordinate2NodeA(b"7.42818", b" 43.73940", ctypes.byref(to_a),
                                                          ctypes.byref(d2a)), to_a.value, d2a.value))
    k.SetShortest()
    lines.append("route %.6f" % k.Route(b"", frm, to))
    lines.append("routeA %.4f" % k.RouteA(0, frm, to))
    lines.append("routefind %d" % k.RouteFind(to))
    lines.append("isocost %d cost %.6f" % (k.IsoCost(frm, 2.0), k.GetNodeCost(to)))
    lines.append("flag %d" % k.IsoCostSave(0, 0, 0))
    for n in (239, 7):
        buf = ctypes.create_string_buffer(b"x" * 240, 240)
        k.ErrorMsgVB(-10, buf, n)
        lines.append("message %s" % buf.value.decode())
    k.NWUnLoad()
    lines.append("unloaded %d" % k.NWLoaded())
    return lines


def check(lines):
    words = [l.split() for l in lines]
    assert words[1] == ["create", "0"], lines[1]
    assert words[2][1] == "0" and int(words[2][3]) > 100 and int(words[2][5]) > 100, lines[2]
    nodes = int(words[2][3])
    for w in words[3:6]:
        assert w[1] == "0" and 1 <= int(w[2]) <= nodes, w
    assert words[4][2] == words[5][2], "the A variant snaps to another node: %s / %s" % (lines[4], lines[5])
    route = float(words[6][1])
    assert route > 0 and abs(float(words[7][1]) - route) < 1e-4 * route, (lines[6], lines[7])
    assert int(words[8][1]) >= 2, lines[8]
    # Within 2 km of road the destination is reached at the route's cost.
    assert words[9][1] == "0", lines[9]
    assert route > 2.0 or abs(float(words[9][3]) - route) < 1e-9, lines[9]
    assert lines[10] == "flag 0", lines[10]
    assert lines[11] == "message Network not loaded", lines[11]
    assert lines[12] == "message Network", lines[12]
    assert lines[13] == "unloaded 0", lines[13]


def same(expected, got):
    a, b = [l.split() for l in expected], [l.split() for l in got]
    if len(a) != len(b):
        return False
    for wa, wb in zip(a, b):
        if len(wa) != len(wb):
            return False
        for x, y in zip(wa, wb):
            if x == y:
                continue
            try:
                if "." in x and abs(float(x) - float(y)) <= 1e-9 * max(1.0, abs(float(x))):
                    continue
            except ValueError:
                pass
            return False
    return True


def main():
    if sys.argv[1] == "--compare":
        with open(sys.argv[2]) as f:
            expected = f.read().replace("\r", "").splitlines()
        with open(sys.argv[3]) as f:
            got = f.read().replace("\r", "").splitlines()
        if not same(expected, got):
            print("expected (libkorvo.so):\n  %s\ngot (%s):\n  %s"
                  % ("\n  ".join(expected), sys.argv[3], "\n  ".join(got)), file=sys.stderr)
            return 1
        return 0
    lib, shp, net = sys.argv[1], os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
    os.makedirs(net, exist_ok=True)
    lines = run(lib, shp, net)
    print("\n".join(lines))
    if "--check" in sys.argv[4:]:
        check(lines)
    return 0


if __name__ == "__main__":
    sys.exit(main())
