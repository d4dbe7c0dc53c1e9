#!/usr/bin/env python3
"""Service-area polygons on the real Monaco roads, read back through GDAL
(ogr2ogr to GeoJSON) and judged by shapely.

For several starts and three cost steps, every polygon method writes MIF,
SHP and GML: every polygon must be valid, outer rings clockwise and holes
counter-clockwise where the format fixes it (SHP, GML), steps nested, every
reached node of a step inside its polygon (the share of unreached nodes
inside is reported), bands disjoint and adding up to the cumulative areas,
centre areas disjoint. The cumulative step areas of IsoPoly2 equal the union
of the Voronoi cells (shapely) of the nodes that reach the step, clipped to
the widened network box. Error codes of bad calls, and that they leave no
file behind.

Usage: isopoly_oracle.py <libkorvo.so> <data/roads-monaco> <output dir>
"""
import ctypes
import json
import os
import random
import shutil
import subprocess
import sys

try:
    from shapely.geometry import shape, Point, box
    from shapely.ops import unary_union
except ImportError:
    print("SKIPPED: this python3 has no shapely")
    sys.exit(77)
if not shutil.which("ogr2ogr"):
    print("SKIPPED: no ogr2ogr")
    sys.exit(77)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "routing"))
import monaco_fastest as mf  # noqa: E402

FAILURES = []
CHECKS = [0]
FORMATS = {"mif": (0, ".mif"), "shp": (1, ".shp"), "gml": (3, ".xml")}
STEPS = (1.0, 2.0, 3.0)  # minutes
NEAR = 1e-6  # degrees (~0.1 m): sites move by a millionth of the extent


def expect(cond, what):
    CHECKS[0] += 1
    if not cond:
        FAILURES.append(what)
        if len(FAILURES) <= 30:
            print("FAIL:", what)


def library(path):
    k = ctypes.CDLL(path)
    k.NodeCoordX.restype = ctypes.c_double
    k.NodeCoordY.restype = ctypes.c_double
    k.GetNodeCost.restype = ctypes.c_double
    k.GetNodeCost.argtypes = [ctypes.c_int32]
    k.StepsAdd.argtypes = [ctypes.c_double]
    w4 = [ctypes.c_double] * 4
    k.IsoPoly2.argtypes = [ctypes.c_char_p, ctypes.c_int32, ctypes.c_int16] + w4
    k.IsoPoly2Fast.argtypes = [ctypes.c_char_p, ctypes.c_int32, ctypes.c_int16, ctypes.c_double]
    k.IsoPoly2Dyn.argtypes = [ctypes.c_char_p, ctypes.c_int32, ctypes.c_double, ctypes.c_int16] + w4
    k.IsoPoly2DynFast.argtypes = [ctypes.c_char_p, ctypes.c_int32, ctypes.c_double, ctypes.c_int16, ctypes.c_double]
    k.IsoPoly3.argtypes = [ctypes.c_char_p, ctypes.c_double, ctypes.c_int32, ctypes.c_int32] + w4
    k.IsoPoly4.argtypes = [ctypes.c_char_p, ctypes.c_double, ctypes.c_int32] + w4
    k.IsoPoly1new.argtypes = [ctypes.c_char_p, ctypes.c_int32, ctypes.c_int16, ctypes.c_double]
    k.IsoPoly1.argtypes = [ctypes.c_char_p, ctypes.c_int32, ctypes.c_double, ctypes.c_double, ctypes.c_int32,
                           ctypes.c_int16, ctypes.c_double]
    k.SetAddNodes.argtypes = [ctypes.c_double]
    k.NWCreateMIF.argtypes = [ctypes.c_char_p, ctypes.c_int32]
    k.SetSpeed.argtypes = [ctypes.c_int32, ctypes.c_double]
    return k


def load_monaco(k, data_dir, d, turn=False):
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    for ext in (".shp", ".shx", ".dbf", ".prj", ".cpg"):
        shutil.copy(os.path.join(data_dir, "shp", "monaco_links" + ext), d)
    attr = os.path.join(d, "attr.dbf")
    mf.prepare_attributes(os.path.join(d, "monaco_links.dbf"), attr)
    k.SetDirectory((d + "/").encode())
    k.SetCoord(10)
    k.SetUnit(0)
    k.SetTurnMode(1 if turn else 0)
    assert k.NWCreateSHP(b"monaco_links", 0, b"") == 0, "NWCreateSHP"
    assert k.NWLoad(b"") == 0, "NWLoad"
    assert k.AttributeCreate2(attr.encode(), b"ATTR", 0) == 0, "AttributeCreate2"
    k.SetMode(1)
    for cls, speed in mf.CLASS_SPEED.items():
        k.SetSpeed(cls, float(speed))
    assert k.AttributeLoad(1) == 0, "AttributeLoad"
    assert k.ReadSpeed(attr.encode(), b"MAXSPEED", 0) == 0, "ReadSpeed"
    k.SetFastest()


def read_layer(path):
    out = path + ".json"
    if os.path.exists(out):
        os.remove(out)
    subprocess.run(["ogr2ogr", "-f", "GeoJSON", out, path], check=True, capture_output=True)
    with open(out) as f:
        return json.load(f)["features"]


def ring_area(coords):
    a = 0.0
    for (x1, y1), (x2, y2) in zip(coords, coords[1:]):
        a += x1 * y2 - x2 * y1
    return a / 2


def polygons_of(features, label, fmt):
    """Geometries by their last attribute (the step or the ID), after the
    validity and orientation checks."""
    got = []
    for f in features:
        g = f["geometry"]
        expect(g is not None and g["type"] in ("Polygon", "MultiPolygon"), "%s: not a polygon" % label)
        if g is None:
            continue
        geom = shape(g)
        expect(geom.is_valid, "%s: invalid polygon %s" % (label, _explain(geom)))
        if fmt in ("shp", "gml"):
            polys = [g["coordinates"]] if g["type"] == "Polygon" else g["coordinates"]
            for p in polys:
                expect(ring_area(p[0]) < 0, "%s: outer ring not clockwise" % label)
                for h in p[1:]:
                    expect(ring_area(h) > 0, "%s: hole not counter-clockwise" % label)
        props = list(f["properties"].values())
        if fmt == "kml":  # attributes live in the description text
            got.append((0.0, 0.0, geom))
            continue
        val = lambda v: float("inf") if v is None else float(v)
        got.append((val(props[-1]), val(props[0]) if len(props) > 1 else 0.0, geom))
    return got


def _explain(geom):
    from shapely.validation import explain_validity
    return explain_validity(geom)


def node_table(k):
    n = k.NodeMax()
    return [(i, k.NodeCoordX(i), k.NodeCoordY(i)) for i in range(1, n + 1)]


def check_steps(k, nodes, got, label, bands, stats, want=STEPS):
    steps = sorted(set(s for s, _, _ in got))
    expect(steps == list(want), "%s: steps %s" % (label, steps))
    by = {s: g for s, _, g in got}
    costs = {i: k.GetNodeCost(i) for i, _, _ in nodes}
    if not bands:
        for a, b in zip(steps, steps[1:]):
            outside = by[a].difference(by[b].buffer(NEAR)).area
            expect(outside <= 1e-9 * max(by[a].area, 1e-12), "%s: step %g not inside step %g" % (label, a, b))
        for s in steps:
            poly = by[s].buffer(NEAR)
            reached = [(x, y) for i, x, y in nodes if costs[i] <= s]
            missed = sum(1 for x, y in reached if not poly.contains(Point(x, y)))
            expect(missed == 0, "%s: %d of %d reached nodes outside step %g" % (label, missed, len(reached), s))
            unreached = [(x, y) for i, x, y in nodes if costs[i] > s]
            if unreached:
                inside = sum(1 for x, y in unreached if by[s].contains(Point(x, y)))
                stats.append(inside / len(unreached))
    else:
        for a, b in zip(steps, steps[1:]):
            expect(by[a].intersection(by[b]).area <= 1e-9, "%s: bands %g and %g overlap" % (label, a, b))
        for s, lo, g in got:
            expect(lo == (0.0 if s == steps[0] else steps[steps.index(s) - 1]), "%s: band %g starts at %g" % (label, s, lo))
    return by


def voronoi_union(nodes, costs, step):
    """Union of the Voronoi cells of the sites that reach the step: each cell
    cut from the clip box by the half-planes of its Delaunay neighbours."""
    import numpy as np
    from scipy.spatial import Delaunay
    from shapely.geometry import Polygon
    pts = {}
    for i, x, y in nodes:
        if (x, y) not in pts or costs[i] < pts[(x, y)]:
            pts[(x, y)] = costs[i]
    xy = np.array(list(pts))
    cost = list(pts.values())
    (x0, y0), (x1, y1) = xy.min(axis=0), xy.max(axis=0)
    dx, dy = x1 - x0, y1 - y0
    clip = box(x0 - 0.001 * dx, y0 - 0.001 * dy, x1 + 0.001 * dx, y1 + 0.001 * dy)
    tri = Delaunay(xy)
    ptr, nb = tri.vertex_neighbor_vertices
    big = 10 * max(dx, dy)
    keep = []
    for i in range(len(xy)):
        if not cost[i] <= step:
            continue
        cell = clip
        for j in nb[ptr[i]:ptr[i + 1]]:
            m = (xy[i] + xy[j]) / 2
            d = xy[i] - xy[j]
            d = d / np.hypot(*d)
            t = np.array([-d[1], d[0]])
            half = Polygon([m + t * big, m + t * big + d * big, m - t * big + d * big, m - t * big])
            cell = cell.intersection(half)
        keep.append(cell)
    return unary_union(keep), clip


def grid_network(k, d):
    """A 12 x 12 street grid (XYKm): every four neighbouring nodes lie on one
    circle, the degenerate case of the diagram."""
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    lines = []
    for i in range(12):
        for j in range(11):
            lines.append(((i, j), (i, j + 1)))
            lines.append(((j, i), (j + 1, i)))
    with open(os.path.join(d, "grid.mif"), "w") as f:
        f.write('Version 300\nCharset "WindowsLatin1"\nDelimiter ","\nColumns 1\n  id Integer\nData\n\n')
        for a, b in lines:
            f.write("Line %g %g %g %g\n" % (a + b))
    with open(os.path.join(d, "grid.mid"), "w") as f:
        f.write("".join("%d\n" % (i + 1) for i in range(len(lines))))
    k.SetDirectory((d + "/").encode())
    k.SetCoord(1)
    k.SetUnit(0)
    assert k.NWCreateMIF(b"grid", 0) == 0, "NWCreateMIF"
    assert k.NWLoad(b"") == 0, "NWLoad"
    k.SetShortest()


def grid_checks(k, out_dir):
    d = os.path.join(out_dir, "grid")
    grid_network(k, d)
    nodes = node_table(k)
    k.StepsClear()
    for s in (2.0, 3.5, 5.0):  # km
        k.StepsAdd(s)
    centre = min(nodes, key=lambda n: (n[1] - 5) ** 2 + (n[2] - 6) ** 2)[0]
    k.NodeListSet(1, centre)
    for fmt in FORMATS:
        label = "grid IsoPoly2 %s" % fmt
        feats = run_method(k, d, "grid_%s" % fmt, lambda p: k.IsoPoly2(p, 1, 0, 0, 0, 0, 0), fmt, label)
        got = polygons_of(feats, label, fmt)
        costs = {i: k.GetNodeCost(i) for i, _, _ in nodes}
        by = {st: g for st, _, g in got}
        expect(sorted(by) == [2.0, 3.5, 5.0], "%s: steps %s" % (label, sorted(by)))
        for st in by:
            want, clip = voronoi_union(nodes, costs, st)
            diff = want.symmetric_difference(by[st].intersection(clip)).area
            # Sites move by a millionth of the extent to leave the degenerate case.
            expect(diff <= 1e-4 * want.area, "%s: step %g differs from the cell union by %.3g of %.3g"
                   % (label, st, diff, want.area))
    # Bands on a grid: squares that meet only at corners, where four cells
    # share a vertex; whichever way the moved sites decide, rings stay valid.
    for rep in range(5):
        for fmt in FORMATS:
            label = "grid bands %s" % fmt
            feats = run_method(k, d, "gridb_%s" % fmt, lambda p: k.IsoPoly2(p, 1, 1, 0, 0, 0, 0), fmt, label)
            check_steps(k, nodes, polygons_of(feats, label, fmt), label, True, [], (2.0, 3.5, 5.0))
    # A step every site reaches: the whole box, from 0 to the step.
    k.StepsAdd(1000.0)
    feats = run_method(k, d, "whole", lambda p: k.IsoPoly2(p, 1, 0, 0, 0, 0, 0), "shp", "grid whole box")
    got = polygons_of(feats, "grid whole box", "shp")
    whole = [(lo, g) for st, lo, g in got if st == 1000.0]
    expect(len(whole) == 1 and whole[0][0] == 0.0, "grid whole box: %s" % whole)
    if whole:
        g = whole[0][1]
        expect(abs(g.area - g.envelope.area) < 1e-9 * g.area and g.contains(box(0, 0, 11, 11)),
               "grid whole box: %s" % (g.bounds,))
    # Closed both ways: no start on it.
    k.CloseLink(1, 1536)
    expect(k.IsoPoly2DynFast(os.path.join(d, "closed").encode(), 1, 0.5, 0, 0.0) == -30, "DynFast on a closed link")
    k.CloseLink(1, 0)
    k.NWUnLoad()


def monaco_settings_checks(k, d, nodes, start, stats):
    """Densified sites, smoothing and KML keep the polygons valid and nested."""
    k.NodeListSet(1, start)
    k.SetAddNodes(0.05)  # a site every 50 m along links
    for fmt in ("shp", "gml"):
        label = "start %d AddNodes %s" % (start, fmt)
        feats = run_method(k, d, "dense_%s" % fmt, lambda p: k.IsoPoly2Fast(p, 1, 0, 0.0), fmt, label)
        check_steps(k, nodes, polygons_of(feats, label, fmt), label, False, stats)
    k.SetAddNodes(0.0)
    expect(k.SetSmoothing(2, 4, 0) == 0, "SetSmoothing")
    label = "start %d smoothed shp" % start
    feats = run_method(k, d, "smooth", lambda p: k.IsoPoly2(p, 1, 0, 0, 0, 0, 0), "shp", label)
    expect(len(polygons_of(feats, label, "shp")) == len(STEPS), "%s: steps" % label)
    k.SetSmoothing(0, 0, 0)
    k.SetGISFormat(6)
    path = os.path.join(d, "kml")
    expect(k.IsoPoly2(path.encode(), 1, 0, 0, 0, 0, 0) == 0, "IsoPoly2 KML")
    label = "start %d kml" % start
    got = polygons_of(read_layer(path + ".kml"), label, "kml")
    expect(len(got) == len(STEPS), "%s: %d polygons" % (label, len(got)))


def run_method(k, d, name, call, fmt, label):
    code, ext = FORMATS[fmt]
    k.SetGISFormat(code)
    path = os.path.join(d, name)
    rc = call(path.encode())
    expect(rc == 0, "%s: result %d" % (label, rc))
    if rc != 0 or not os.path.exists(path + ext):
        expect(False, "%s: no file %s" % (label, path + ext))
        return []
    return read_layer(path + ext)


def main(lib_path, data_dir, out_dir):
    k = library(lib_path)
    d = os.path.join(out_dir, "monaco")
    load_monaco(k, data_dir, d)
    k.StepsClear()
    for s in STEPS:
        k.StepsAdd(s)
    nodes = node_table(k)
    rng = random.Random(7)
    starts = rng.sample(range(1, len(nodes) + 1), 4)
    stats = []
    for s in starts:
        k.NodeListSet(1, s)
        start_link = None
        for l in range(1, k.LinkMax() + 1):
            if k.Link2FromNode(l) == s or k.Link2ToNode(l) == s:
                start_link = l
                break
        methods = {
            "IsoPoly2": lambda p: k.IsoPoly2(p, 1, 0, 0, 0, 0, 0),
            "IsoPoly2Fast": lambda p: k.IsoPoly2Fast(p, 1, 0, 0.0),
            "IsoPoly2Dyn": lambda p: k.IsoPoly2Dyn(p, start_link, 0.5, 0, 0, 0, 0, 0),
            "IsoPoly2DynFast": lambda p: k.IsoPoly2DynFast(p, start_link, 0.5, 0, 0.1),
        }
        for name, call in methods.items():
            for fmt in FORMATS:
                label = "start %d %s %s" % (s, name, fmt)
                feats = run_method(k, d, "%s_%d_%s" % (name, s, fmt), call, fmt, label)
                got = polygons_of(feats, label, fmt)
                if got:
                    by = check_steps(k, nodes, got, label, False, stats)
                    if name == "IsoPoly2" and fmt == "shp":
                        costs = {i: k.GetNodeCost(i) for i, _, _ in nodes}
                        for st in STEPS:
                            # The library's box is the network's, which link
                            # shapes may widen: compare inside the nodes' box.
                            want, clip = voronoi_union(nodes, costs, st)
                            diff = want.symmetric_difference(by[st].intersection(clip)).area
                            expect(diff <= 1e-4 * want.area, "%s: step %g differs from the cell union by %.3g of %.3g"
                                   % (label, st, diff, want.area))
        # Bands: disjoint, and their union is the cumulative area.
        for fmt in FORMATS:
            label = "start %d IsoPoly2 bands %s" % (s, fmt)
            feats = run_method(k, d, "bands_%d_%s" % (s, fmt), lambda p: k.IsoPoly2(p, 1, 1, 0, 0, 0, 0), fmt, label)
            got = polygons_of(feats, label, fmt)
            if got:
                check_steps(k, nodes, got, label, True, stats)
                cum = polygons_of(read_layer(os.path.join(d, "IsoPoly2_%d_%s%s" % (s, fmt, FORMATS[fmt][1]))), label, fmt)
                whole = {st: g for st, _, g in cum}
                for i, st in enumerate(STEPS):
                    u = unary_union([g for b, _, g in got if b <= st])
                    # Each call moves the sites anew by a millionth of the extent.
                    expect(abs(u.area - whole[st].area) <= 1e-4 * whole[st].area,
                           "%s: bands up to %g: %.6g, cumulative %.6g" % (label, st, u.area, whole[st].area))
        # Hull polygons: the convex hull holds every reached node; refined
        # hulls and hull bands (whose hole shares corners with the outer
        # ring) stay valid.
        for fmt in FORMATS:
            label = "start %d IsoPoly1new %s" % (s, fmt)
            feats = run_method(k, d, "hull_%d_%s" % (s, fmt), lambda p: k.IsoPoly1new(p, s, 0, 0.0), fmt, label)
            for st, _, g in polygons_of(feats, label, fmt):
                reached = [Point(x, y) for i, x, y in nodes if k.GetNodeCost(i) <= st]
                expect(all(g.buffer(NEAR).contains(p) for p in reached), "%s: reached node outside hull %g" % (label, st))
            label = "start %d IsoPoly1new bands, refined %s" % (s, fmt)
            feats = run_method(k, d, "hullb_%d_%s" % (s, fmt), lambda p: k.IsoPoly1new(p, s, 1, 20.0), fmt, label)
            expect(len(polygons_of(feats, label, fmt)) == len(STEPS), "%s: steps" % label)


    monaco_settings_checks(k, d, nodes, starts[0], stats)
    k.StepsClear()
    for st in STEPS:
        k.StepsAdd(st)

    # Centre areas: disjoint, each valid.
    for i, c in enumerate(starts[:3], 1):
        k.NodeListSet(i, c)
    for fmt in FORMATS:
        label = "IsoPoly4 %s" % fmt
        feats = run_method(k, d, "centres_%s" % fmt, lambda p: k.IsoPoly4(p, 0.0, 3, 0, 0, 0, 0), fmt, label)
        got = polygons_of(feats, label, fmt)
        expect(sorted(int(v) for v, _, _ in got) == [1, 2, 3], "%s: IDs %s" % (label, [v for v, _, _ in got]))
        for a in range(len(got)):
            for b in range(a + 1, len(got)):
                expect(got[a][2].intersection(got[b][2]).area <= 1e-12, "%s: centre areas overlap" % label)
    # Steps from the nearest of three centres.
    for fmt in ("shp", "gml"):
        label = "3 centres IsoPoly2 %s" % fmt
        feats = run_method(k, d, "multi_%s" % fmt, lambda p: k.IsoPoly2(p, 3, 0, 0, 0, 0, 0), fmt, label)
        check_steps(k, nodes, polygons_of(feats, label, fmt), label, False, stats)
    # Cells: one valid polygon per node.
    label = "IsoPoly3 shp"
    feats = run_method(k, d, "cells", lambda p: k.IsoPoly3(p, 0.0, 1, 0, 0, 0, 0, 0), "shp", label)
    polygons_of(feats, label, "shp")
    expect(len(feats) >= 0.95 * len(nodes), "%s: %d cells for %d nodes" % (label, len(feats), len(nodes)))

    # Errors, and no file left behind.
    k.SetGISFormat(1)
    bad = os.path.join(d, "bad").encode()
    expect(k.IsoPoly2(bad, 0, 0, 0, 0, 0, 0) == -30, "IsoPoly2 with 0 centres")
    expect(k.IsoPoly2Fast(bad, 1, 0, -1.0) == -30, "IsoPoly2Fast with a negative margin")
    expect(k.IsoPoly2Dyn(bad, k.LinkMax() + 1, 0.5, 0, 0, 0, 0, 0) == -30, "IsoPoly2Dyn with a bad link")
    expect(k.IsoPoly1(bad, starts[0], 0.0, 0.0, 3, 0, 0.0) == -37, "IsoPoly1 with maximum cost 0")
    k.StepsClear()
    k.StepsAdd(1e-9)
    # A dead end reaches itself and one point on its link: two points, no hull.
    ends = [0] * (len(nodes) + 1)
    for l in range(1, k.LinkMax() + 1):
        ends[k.Link2FromNode(l)] += 1
        ends[k.Link2ToNode(l)] += 1
    dead_end = ends.index(1)
    expect(k.IsoPoly1new(bad, dead_end, 0, 0.0) == -59, "hull of a step nothing reaches")
    expect(not os.path.exists(os.path.join(d, "bad.shp")), "a failing call left bad.shp")
    # A file that cannot be created: the hull's file error, the diagram's general one.
    k.StepsClear()
    for st in STEPS:
        k.StepsAdd(st)
    nowhere = os.path.join(d, "no-such-folder", "x").encode()
    expect(k.IsoPoly1new(nowhere, starts[0], 0, 0.0) == -32, "hull into a missing folder")
    expect(k.IsoPoly2(nowhere, 1, 0, 0, 0, 0, 0) == -40, "IsoPoly2 into a missing folder")
    expect(k.IsoPoly1(os.path.join(d, "even").encode(), starts[0], 0.0, 3.0, 3, 0, 0.0) == 0, "IsoPoly1")
    k.NWUnLoad()
    expect(k.IsoPoly2(bad, 1, 0, 0, 0, 0, 0) == -10, "IsoPoly2 without a network")
    grid_checks(k, out_dir)

    # Turn mode: node costs come from the links' arrival costs.
    d = os.path.join(out_dir, "monaco-turn")
    load_monaco(k, data_dir, d, turn=True)
    nodes = node_table(k)
    k.StepsClear()
    for st in STEPS:
        k.StepsAdd(st)
    k.NodeListSet(1, starts[0])
    k.SetAddNodes(0.05)
    for name, call in (("IsoPoly2", lambda p: k.IsoPoly2(p, 1, 0, 0, 0, 0, 0)),
                       ("IsoPoly2Dyn", lambda p: k.IsoPoly2Dyn(p, 1, 0.5, 0, 0, 0, 0, 0))):
        label = "turn mode %s shp" % name
        feats = run_method(k, d, "turn_" + name, call, "shp", label)
        check_steps(k, nodes, polygons_of(feats, label, "shp"), label, False, stats)
    k.SetAddNodes(0.0)
    k.NWUnLoad()
    k.SetTurnMode(0)

    if stats:
        print("share of unreached nodes inside their step polygon: mean %.4f, max %.4f"
              % (sum(stats) / len(stats), max(stats)))
    print("%d checks, %d failures" % (CHECKS[0], len(FAILURES)))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
