#!/usr/bin/env python3
"""Iso links on the real Monaco roads (longitude/latitude, one-way streets,
fastest routes) against IsoCost from the same starts, read back through GDAL.

For three starts and steps of 1, 2 and 3 minutes, IsoLink2 writes a
shapefile. Every piece must be a valid line lying on its link, its end costs
must equal the isocost reference at the fractions where it begins and ends
(measured along the link's great-circle length, the link's geometry taken
from IsoLink4's whole links), its costs must lie within its step, and each
link's pieces must cover exactly the share of the link the reference puts
below the largest step.

Usage: isolinks_monaco.py <libkorvo.so> <data/roads-monaco> <output dir>
"""
import ctypes
import math
import os
import random
import shutil
import sys
import time

try:
    from osgeo import ogr
except ImportError:
    if os.environ.get("KORVO_REQUIRE_TOOLS", "0") not in ("", "0"):
        print("FAILED: required tool missing: GDAL's Python bindings (python3-gdal)")
        sys.exit(1)
    print("SKIPPED: this python3 has no GDAL bindings")
    sys.exit(77)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "routing"))
import monaco_fastest as mf  # noqa: E402  (the user's attribute preparation)

UNREACHED = 1.0e37
STEPS = [1.0, 2.0, 3.0]
FAILURES = []
CHECKS = [0]


def expect(cond, what):
    CHECKS[0] += 1
    if not cond:
        FAILURES.append(what)


def library(path):
    k = ctypes.CDLL(path)
    for name in ("GetNodeCost", "GetLinkTime"):
        getattr(k, name).restype = ctypes.c_double
        getattr(k, name).argtypes = [ctypes.c_int32]
    k.IsoCost.argtypes = [ctypes.c_int32, ctypes.c_double]
    k.StepsAdd.argtypes = [ctypes.c_double]
    k.SetSpeed.argtypes = [ctypes.c_int32, ctypes.c_double]
    k.IsoLink2.argtypes = [ctypes.c_char_p, ctypes.c_int32]
    k.IsoLink4.argtypes = [ctypes.c_char_p, ctypes.c_int32]
    return k


def gc_km(p, q):
    la1, la2 = math.radians(p[1]), math.radians(q[1])
    dl = math.radians(q[0] - p[0])
    h = math.sin((la2 - la1) / 2) ** 2 + math.cos(la1) * math.cos(la2) * math.sin(dl / 2) ** 2
    return 2 * 6371.0 * math.asin(min(1.0, math.sqrt(h)))


def length(pts):
    return sum(gc_km(pts[i - 1], pts[i]) for i in range(1, len(pts)))


def fraction(line, p):
    """Fraction of the line's length at point p (nearest point), and its distance in km."""
    total = length(line)
    best = (float("inf"), 0.0)
    cum = 0.0
    for i in range(1, len(line)):
        a, b = line[i - 1], line[i]
        k = math.cos(math.radians(a[1]))
        ax, ay, bx, by, px, py = a[0] * k, a[1], b[0] * k, b[1], p[0] * k, p[1]
        dx, dy = bx - ax, by - ay
        dd = dx * dx + dy * dy
        t = 0.0 if dd == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / dd))
        q = (a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]))
        d = gc_km(q, p)
        seg = gc_km(a, b)
        if d < best[0]:
            best = (d, (cum + t * seg) / total if total > 0 else 0.0)
        cum += seg
    return best[1], best[0]


def read_layer(path, costs):
    ds = ogr.Open(path)
    expect(ds is not None, "GDAL cannot open " + path)
    if ds is None:
        return []
    out = []
    for f in ds.GetLayer(0):
        g = f.GetGeometryRef()
        expect(g is not None and not g.IsEmpty(), "%s: feature %d without geometry" % (path, f.GetFID()))
        if g is None:
            continue
        expect(g.IsValid(), "%s: feature %d invalid" % (path, f.GetFID()))
        pts = [g.GetPoint_2D(i) for i in range(g.GetPointCount())]
        row = {"link": f.GetField("ID"), "pts": pts}
        if costs:
            row.update(step=f.GetField("Step"), c1=f.GetField("Cost1"), c2=f.GetField("Cost2"))
        else:
            row["centre"] = f.GetField("Center_ID")
        out.append(row)
    return out


def check_start(k, d, s, ends, times, status):
    S = STEPS[-1]
    assert k.IsoCost(s, 0.0) == 0
    cost = [k.GetNodeCost(v) for v in range(k.NodeMax() + 1)]

    def ref(l, t):
        a, b = cost[ends[l][0]], cost[ends[l][1]]
        L = times[l]
        best = float("inf")
        if status[l] in (0, 512) and a < UNREACHED:
            best = min(best, a + t * L)
        if status[l] in (0, 1024) and b < UNREACHED:
            best = min(best, b + (1 - t) * L)
        return best

    k.NodeListSet(1, s)
    t0 = time.perf_counter()
    assert k.IsoCost(s, 0.0) == 0
    t_search = time.perf_counter() - t0
    name = os.path.join(d, "links_%d" % s)
    t0 = time.perf_counter()
    expect(k.IsoLink2(name.encode(), 1) == 0, "IsoLink2 from %d" % s)
    t_links = time.perf_counter() - t0
    expect(k.IsoLink4((name + "_whole").encode(), 1) == 0, "IsoLink4 from %d" % s)
    whole = {}
    for r in read_layer(name + "_whole.shp", False):
        # A link entered from both ends comes in two parts, each running
        # towards the from-node.
        whole.setdefault(r["link"], []).append(r["pts"])
    lines = {}
    for l, parts in whole.items():
        # The from-node part is written first (loops have both ends alike).
        pts = list(reversed(parts[0]))
        if len(parts) > 1:
            pts += list(reversed(parts[1]))[1:]
        lines[l] = pts

    covered = {}
    pieces = read_layer(name + ".shp", True)
    expect(len(pieces) > 20, "start %d: only %d pieces" % (s, len(pieces)))
    for r in pieces:
        l = r["link"]
        what = "start %d link %d step %s" % (s, l, r["step"])
        expect(1 <= r["step"] <= len(STEPS), what + ": step out of range")
        if not 1 <= r["step"] <= len(STEPS) or l not in lines:
            expect(l in lines, what + ": no whole link")
            continue
        lo = STEPS[r["step"] - 2] if r["step"] >= 2 else 0.0
        hi = STEPS[r["step"] - 1]
        expect(lo - 2e-3 <= r["c1"] <= r["c2"] + 2e-3 and r["c2"] <= hi + 2e-3,
               what + ": costs %r..%r outside (%r, %r]" % (r["c1"], r["c2"], lo, hi))
        t1, d1 = fraction(lines[l], r["pts"][0])
        t2, d2 = fraction(lines[l], r["pts"][-1])
        expect(d1 < 1e-4 and d2 < 1e-4, what + ": ends off the link (%g, %g km)" % (d1, d2))
        tol = 2e-3 + 1e-3 * times[l]
        expect(abs(r["c1"] - ref(l, t1)) < tol, what + ": cost1 %r, isocost %r" % (r["c1"], ref(l, t1)))
        expect(abs(r["c2"] - ref(l, t2)) < tol, what + ": cost2 %r, isocost %r" % (r["c2"], ref(l, t2)))
        covered[l] = covered.get(l, 0.0) + length(r["pts"]) / max(length(lines[l]), 1e-12)
    samples = 400
    for l in range(1, len(ends)):
        if ends[l][0] == 0 or times[l] <= 0:
            continue
        below = sum(1 for i in range(samples) if ref(l, (i + 0.5) / samples) < S) / samples
        expect(abs(covered.get(l, 0.0) - below) < 1.5 / samples + 1e-3,
               "start %d link %d: covered %.4f, isocost below %g: %.4f" % (s, l, covered.get(l, 0.0), S, below))
    return t_search, t_links, len(pieces)


def main(lib_path, data_dir, out_dir):
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    k = library(lib_path)
    for ext in (".shp", ".shx", ".dbf", ".prj", ".cpg"):
        shutil.copy(os.path.join(data_dir, "shp", "monaco_links" + ext), out_dir)
    attr = os.path.join(out_dir, "attr.dbf")
    mf.prepare_attributes(os.path.join(out_dir, "monaco_links.dbf"), attr)
    k.SetDirectory((out_dir + "/").encode())
    k.SetCoord(10)
    k.SetUnit(0)
    k.SetTurnMode(0)
    assert k.NWCreateSHP(b"monaco_links", 0, b"") == 0, "NWCreateSHP"
    assert k.NWLoad(b"") == 0, "NWLoad"
    assert k.AttributeCreate2(attr.encode(), b"ATTR", 0) == 0, "AttributeCreate2"
    k.SetMode(1)
    for cls, speed in mf.CLASS_SPEED.items():
        k.SetSpeed(cls, float(speed))
    assert k.AttributeLoad(1) == 0, "AttributeLoad"
    assert k.ReadSpeed(attr.encode(), b"MAXSPEED", 0) == 0, "ReadSpeed"
    k.SetFastest()
    k.SetGISFormat(1)  # SHP
    k.StepsClear()
    for v in STEPS:
        k.StepsAdd(v)

    links = k.LinkMax()
    ends = [(0, 0)] + [(k.Link2FromNode(l), k.Link2ToNode(l)) for l in range(1, links + 1)]
    times = [0.0] + [k.GetLinkTime(l) for l in range(1, links + 1)]
    status = [0] + [k.GetOpenStatus(l) for l in range(1, links + 1)]
    print("monaco: %d nodes, %d links, %d one-way" % (k.NodeMax(), links, sum(1 for s in status if s in (512, 1024))))
    rng = random.Random(2207)
    starts = []
    for s in rng.sample(range(1, k.NodeMax() + 1), 60):
        assert k.IsoCost(s, 0.0) == 0
        if sum(1 for v in range(1, k.NodeMax() + 1) if k.GetNodeCost(v) < STEPS[-1]) > 100:
            starts.append(s)
        if len(starts) == 3:
            break
    expect(len(starts) == 3, "three starts that reach over 100 nodes")
    for s in starts:
        ts, tl, n = check_start(k, out_dir, s, ends, times, status)
        print("start %d: %d pieces; IsoCost %.1f ms, IsoLink2 (search and file) %.1f ms" % (s, n, ts * 1e3, tl * 1e3))
    k.StepsClear()
    k.NWUnLoad()
    for f in FAILURES[:20]:
        print("MISMATCH: " + f)
    print("%d checks, %d mismatches" % (CHECKS[0], len(FAILURES)))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
