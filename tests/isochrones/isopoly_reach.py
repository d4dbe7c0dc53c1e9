#!/usr/bin/env python3
"""The reach of the Voronoi service areas, judged by shapely on layers read
back through GDAL.

With SetIsoReach(R), every polygon of IsoPoly2 (all variants, bands or not),
IsoPoly3 and IsoPoly4 must lie within R plus one lattice spacing (R / 4) of
the links its step (or its centre) reaches, stay valid and nested, and hold
every reached node. Checked on the Monaco roads and on a planar network of
two towns joined by long roads through empty land, in every format. Without
the reach, or with it set back to 0, the output is byte for byte the one a
process that never touched the setting writes.

Usage: isopoly_reach.py <libkorvo.so> <data/roads-monaco> <output dir>
"""
import ctypes
import filecmp
import math
import os
import shutil
import subprocess
import sys

try:
    from shapely.geometry import LineString, Point
    from shapely.ops import transform, unary_union
except ImportError:
    print("SKIPPED: this python3 has no shapely")
    sys.exit(77)
if not shutil.which("ogr2ogr"):
    print("SKIPPED: no ogr2ogr")
    sys.exit(77)

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import isopoly_oracle as io  # noqa: E402

io.FORMATS.update({"geojson": (8, ".geojson"), "gpkg": (9, ".gpkg")})
expect = io.expect
KM_PER_DEG = 6378.13 * math.pi / 180
REACH = [0.0]


def library(path):
    k = io.library(path)
    k.SetIsoReach.argtypes = [ctypes.c_double]
    k.SetIsoReachA.argtypes = [ctypes.c_float]
    k.GetIsoReach.restype = ctypes.c_double
    k.Location2Coordinate.argtypes = [ctypes.c_int32, ctypes.c_double, ctypes.POINTER(ctypes.c_double),
                                      ctypes.POINTER(ctypes.c_double)]
    return k


def link_shapes(k):
    """Every link as a line through 21 points along its geometry."""
    shapes = {}
    x, y = ctypes.c_double(), ctypes.c_double()
    for l in range(1, k.LinkMax() + 1):
        pts = []
        for i in range(21):
            if k.Location2Coordinate(l, i / 20, ctypes.byref(x), ctypes.byref(y)) == 0:
                pts.append((x.value, y.value))
        if len(pts) >= 2:
            shapes[l] = (k.Link2FromNode(l), k.Link2ToNode(l), LineString(pts))
    return shapes


def to_km(latlong, y0):
    if not latlong:
        return lambda g: g
    kx = KM_PER_DEG * math.cos(math.radians(y0))
    return lambda g: transform(lambda x, y, z=None: (x * kx, y * KM_PER_DEG), g)


def check_near(label, got, zone, reach):
    """Each polygon against the links that reach it, in kilometres."""
    for key, geom in got:
        z = zone(key)
        if z is None:
            expect(False, "%s: no links for %s" % (label, key))
            continue
        outside = geom.difference(z).area
        expect(outside <= 1e-9, "%s %s: %.3g km2 farther than the reach from its links" % (label, key, outside))


def reach_zone(k, shapes, km, extra_links=()):
    costs = {}

    def cost(n):
        if n not in costs:
            costs[n] = k.GetNodeCost(n)
        return costs[n]

    memo = {}

    def zone(step):
        if step not in memo:
            lines = [km(g) for l, (a, b, g) in shapes.items() if min(cost(a), cost(b)) <= step or l in extra_links]
            memo[step] = unary_union(lines).buffer(1.25 * REACH[0] + 1e-3) if lines else None
        return memo[step]
    return zone


def polygons_km(feats, label, fmt, km):
    return [(s, lo, km(g)) for s, lo, g in io.polygons_of(feats, label, fmt)]


def run_all(k, d, tag, nodes, shapes, km, reach, start_link, second, stats):
    steps = io.STEPS if tag == "monaco" else TOWN_STEPS
    k.SetIsoReach(reach)
    REACH[0] = reach
    methods = {
        "IsoPoly2": (lambda p: k.IsoPoly2(p, 1, 0, 0, 0, 0, 0), ()),
        "IsoPoly2Fast": (lambda p: k.IsoPoly2Fast(p, 1, 0, 0.0), ()),
        "IsoPoly2Dyn": (lambda p: k.IsoPoly2Dyn(p, start_link, 0.5, 0, 0, 0, 0, 0), (start_link,)),
        "IsoPoly2DynFast": (lambda p: k.IsoPoly2DynFast(p, start_link, 0.5, 0, 0.1), (start_link,)),
    }
    for name, (call, extra) in methods.items():
        for bands in (0, 1):
            # Every format for the plain call; the geometry does not depend on it.
            for fmt in (io.FORMATS if name == "IsoPoly2" else ("shp",)):
                label = "%s reach %s bands %d %s" % (tag, name, bands, fmt)
                c = (lambda p, call=call: call(p)) if not bands else \
                    {"IsoPoly2": lambda p: k.IsoPoly2(p, 1, 1, 0, 0, 0, 0),
                     "IsoPoly2Fast": lambda p: k.IsoPoly2Fast(p, 1, 1, 0.0),
                     "IsoPoly2Dyn": lambda p: k.IsoPoly2Dyn(p, start_link, 0.5, 1, 0, 0, 0, 0),
                     "IsoPoly2DynFast": lambda p: k.IsoPoly2DynFast(p, start_link, 0.5, 1, 0.1)}[name]
                feats = io.run_method(k, d, "%s_%s_%d_%s" % (tag, name, bands, fmt), c, fmt, label)
                got = io.polygons_of(feats, label, fmt)
                if not got:
                    continue
                io.check_steps(k, nodes, got, label, bool(bands), stats, want=steps)
                zone = reach_zone(k, shapes, km, extra)
                check_near(label, [(s, km(g)) for s, _, g in got], zone, reach)
    # Cells and centre areas.
    for fmt in ("geojson",):
        label = "%s reach IsoPoly3 %s" % (tag, fmt)
        feats = io.run_method(k, d, "%s_cells_%s" % (tag, fmt), lambda p: k.IsoPoly3(p, steps[-1], 1, 0, 0, 0, 0, 0),
                              fmt, label)
        cells = io.polygons_of(feats, label, fmt)
        zone = reach_zone(k, shapes, km)
        check_near(label, [(c, km(g)) for c, _, g in cells], lambda c: zone(steps[-1]), reach)
        label = "%s reach IsoPoly4 %s" % (tag, fmt)
        k.NodeListSet(2, second)
        feats = io.run_method(k, d, "%s_centres_%s" % (tag, fmt), lambda p: k.IsoPoly4(p, steps[-1], 2, 0, 0, 0, 0),
                              fmt, label)
        got = io.polygons_of(feats, label, fmt)
        expect(sorted(int(v) for v, _, _ in got) == [1, 2], "%s: IDs %s" % (label, [v for v, _, _ in got]))
        zone = reach_zone(k, shapes, km)
        check_near(label, [(v, km(g)) for v, _, g in got], lambda v: zone(steps[-1]), reach)


def off_is_unchanged(lib_path, data_dir, out_dir):
    """Reach never set, and set then switched off (0 kept, bad values
    ignored): the same bytes, each run in a fresh process."""
    outs = []
    for mode in ("never", "off"):
        d = os.path.join(out_dir, "off-" + mode)
        r = subprocess.run([sys.executable, os.path.abspath(__file__), lib_path, data_dir, d, mode],
                           capture_output=True, text=True)
        expect(r.returncode == 0, "off run %s: %s %s" % (mode, r.stdout, r.stderr))
        outs.append(d)
    for name in ("steps.shp", "steps.dbf", "bands.mif", "bands.mid", "cells.shp", "centres.shp"):
        a, b = (os.path.join(o, "monaco", name) for o in outs)
        expect(os.path.exists(a) and filecmp.cmp(a, b, shallow=False), "reach off: %s differs" % name)


def off_child(lib_path, data_dir, out_dir, mode):
    k = library(lib_path)
    d = os.path.join(out_dir, "monaco")
    io.load_monaco(k, data_dir, d)
    if mode == "off":
        k.SetIsoReach(0.2)
        k.SetIsoReach(-1.0)
        k.SetIsoReach(float("nan"))
        k.SetIsoReachA(float("inf"))
        if k.GetIsoReach() != 0.2:
            return 1
        k.SetIsoReach(0.0)
    for s in io.STEPS:
        k.StepsAdd(s)
    k.NodeListSet(1, 100)
    for fmt, name, call in ((1, "steps", lambda p: k.IsoPoly2(p, 1, 0, 0, 0, 0, 0)),
                            (0, "bands", lambda p: k.IsoPoly2Fast(p, 1, 1, 0.0)),
                            (1, "cells", lambda p: k.IsoPoly3(p, 0.0, 1, 0, 0, 0, 0, 0)),
                            (1, "centres", lambda p: k.IsoPoly4(p, 0.0, 1, 0, 0, 0, 0))):
        k.SetGISFormat(fmt)
        if call(os.path.join(d, name).encode()) != 0:
            return 1
    return 0


TOWN_STEPS = (2.0, 6.0, 14.0)  # km


def towns_network(k, d):
    """Two 4 x 4 km street grids 20 km apart, joined by a straight road and a
    road that loops 12 km north; the land between is empty."""
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    lines = []
    for ox in (0, 20):
        for i in range(5):
            for j in range(4):
                lines.append((ox + j, i, ox + j + 1, i))
                lines.append((ox + i, j, ox + i, j + 1))
    lines.append((4, 0, 20, 0))
    loop = [(4, 4), (6, 12), (12, 16), (18, 12), (20, 4)]
    for a, b in zip(loop, loop[1:]):
        lines.append(a + b)
    with open(os.path.join(d, "towns.mif"), "w") as f:
        f.write('Version 300\nCharset "WindowsLatin1"\nDelimiter ","\nColumns 1\n  id Integer\nData\n\n')
        for ln in lines:
            f.write("Line %g %g %g %g\n" % ln)
    with open(os.path.join(d, "towns.mid"), "w") as f:
        f.write("".join("%d\n" % (i + 1) for i in range(len(lines))))
    k.SetDirectory((d + "/").encode())
    k.SetCoord(1)
    k.SetUnit(0)
    assert k.NWCreateMIF(b"towns", 0) == 0, "NWCreateMIF"
    assert k.NWLoad(b"") == 0, "NWLoad"
    k.SetShortest()


def main(lib_path, data_dir, out_dir):
    k = library(lib_path)
    stats = []
    expect(k.GetIsoReach() == 0.0, "reach is off at first")
    k.SetIsoReachA(0.25)
    expect(k.GetIsoReach() == 0.25, "SetIsoReachA")

    d = os.path.join(out_dir, "monaco")
    io.load_monaco(k, data_dir, d)
    k.StepsClear()
    for s in io.STEPS:
        k.StepsAdd(s)
    nodes = io.node_table(k)
    shapes = link_shapes(k)
    km = to_km(True, sum(y for _, _, y in nodes) / len(nodes))
    for start in (100,):
        k.NodeListSet(1, start)
        start_link = next(l for l, (a, b, _) in shapes.items() if start in (a, b))
        run_all(k, d, "monaco", nodes, shapes, km, 0.1, start_link, start + 7, stats)

    d = os.path.join(out_dir, "towns")
    towns_network(k, d)
    nodes = io.node_table(k)
    shapes = link_shapes(k)
    k.StepsClear()
    for s in TOWN_STEPS:
        k.StepsAdd(s)
    start = min(nodes, key=lambda n: (n[1] - 2) ** 2 + (n[2] - 2) ** 2)[0]
    k.NodeListSet(1, start)
    start_link = next(l for l, (a, b, _) in shapes.items() if start in (a, b))
    # Without the reach the 14 km area fills the land between the towns.
    k.SetIsoReach(0.0)
    k.SetGISFormat(1)
    path = os.path.join(d, "noreach")
    expect(k.IsoPoly2(path.encode(), 1, 0, 0, 0, 0, 0) == 0, "towns without reach")
    wide = {s: g for s, _, g in io.polygons_of(io.read_layer(path + ".shp"), "towns no reach", "shp")}
    second = min(nodes, key=lambda n: (n[1] - 22) ** 2 + (n[2] - 2) ** 2)[0]
    run_all(k, d, "towns", nodes, shapes, to_km(False, 0), 0.5, start_link, second, stats)
    narrow = {s: g for s, _, g in io.polygons_of(io.read_layer(os.path.join(d, "towns_IsoPoly2_0_shp.shp")),
                                                 "towns reach", "shp")}
    expect(narrow[14.0].area < 0.5 * wide[14.0].area,
           "towns: reach leaves %.1f of %.1f km2" % (narrow[14.0].area, wide[14.0].area))
    k.SetIsoReach(0.0)
    k.NWUnLoad()

    off_is_unchanged(lib_path, data_dir, out_dir)
    print("%d checks, %d failures" % (io.CHECKS[0], len(io.FAILURES)), flush=True)
    return 1 if io.FAILURES else 0


if __name__ == "__main__":
    args = [os.path.abspath(a) for a in sys.argv[1:4]]
    if len(sys.argv) > 4:
        sys.exit(off_child(*args, sys.argv[4]))
    sys.exit(main(*args))
