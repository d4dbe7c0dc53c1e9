#!/usr/bin/env python3
"""Route files and route marks on the real Monaco roads, read back by GDAL.

A route found by the library is written as a route file in every output
format (with a record of cut and reversed link parts, a free line and a
record without geometry); GDAL must read the declared fields with their types
and values, and each polyline must be the concatenation of its sections: the
link's geometry from the source shapefile between the two positions
(fractions of its great-circle length), in travel direction.

RouteSave then marks the route in a copy of the real link table with a
RESULT N(11,3) column and in a node table; outside the result cells of the
route's links and nodes not one byte may change, and GDAL reads the marks.

Usage: routefile_monaco.py <libkorvo.so> <data/roads-monaco> <output dir>
"""
import ctypes
import math
import os
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "routing"))
import monaco_fastest as mf  # noqa: E402  (dBase and shapefile readers)

FAILURES = []


def expect(cond, what):
    if not cond:
        FAILURES.append(what)
        if len(FAILURES) <= 30:
            print("MISMATCH:", what)


def cut(line, a, b):
    """The part of a lon/lat polyline between fractions a and b of its length, from a to b."""
    lo, hi = min(a, b), max(a, b)
    cum = [0.0]
    for p, q in zip(line, line[1:]):
        cum.append(cum[-1] + mf.great_circle_km(p, q))
    total = cum[-1]

    def at(f):
        d = f * total
        for i in range(1, len(line)):
            if cum[i] >= d or i == len(line) - 1:
                seg = cum[i] - cum[i - 1]
                t = (d - cum[i - 1]) / seg if seg > 0 else 0.0
                p, q = line[i - 1], line[i]
                return (p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1]))
        return line[0]

    out = [line[0] if lo == 0 else at(lo)]
    out += [line[i] for i in range(1, len(line) - 1) if lo < cum[i] / total < hi]
    out.append(line[-1] if hi == 1 else at(hi))
    return out[::-1] if a > b else out


FORMATS = {0: ".mif", 1: ".shp", 2: ".tab", 3: ".xml", 6: ".kml"}


def ogr_features(path):
    from osgeo import ogr
    ogr.UseExceptions()
    ds = ogr.Open(path)
    layer = ds.GetLayer(0)
    defn = layer.GetLayerDefn()
    fields = [(defn.GetFieldDefn(i).GetName(), defn.GetFieldDefn(i).GetType()) for i in range(defn.GetFieldCount())]
    feats = []
    for f in layer:
        g = f.GetGeometryRef()
        parts = []
        if g is not None:
            subs = [g.GetGeometryRef(i) for i in range(g.GetGeometryCount())] if g.GetGeometryCount() else [g]
            for s in subs:
                parts.append([(s.GetX(i), s.GetY(i)) for i in range(s.GetPointCount())])
        feats.append(({n: f.GetField(n) for n, _ in fields}, parts))
    return fields, feats


def same_line(got, want, tol):
    return len(got) == len(want) and all(abs(p[0] - q[0]) <= tol and abs(p[1] - q[1]) <= tol
                                         for p, q in zip(got, want))


def route_file(k, path, records):
    """records: (values, sections); a section is ("link", l, s, e) or ("line", x1, y1, x2, y2)."""
    rc = k.RouteFileCreate(path.encode(), 3)
    expect(rc == 0, "RouteFileCreate %s: %d" % (path, rc))
    for name, t, w, d in (("Name", 1, 40, 0), ("Links", 2, 0, 0), ("Km", 4, 10, 3)):
        expect(k.RouteFileFieldAdd(name.encode(), t, w, d) == 0, "RouteFileFieldAdd " + name)
    for values, sections in records:
        expect(k.RouteFileRecordAdd(len(sections), values.encode("latin-1")) == 0, "RouteFileRecordAdd")
        for s in sections:
            if s[0] == "link":
                rc = k.RouteFileRecordAddSection(s[1], s[2], s[3])
            else:
                rc = k.RouteFileRecordAddCustomSection(*s[1:])
            expect(rc == 0, "section %r: %d" % (s, rc))
    rc = k.RouteFileClose()
    expect(rc == 0, "RouteFileClose %s: %d" % (path, rc))


def values_of(text):
    """The values of a record text as the KML description shows them (XML-escaped)."""
    import csv
    row = next(csv.reader([text]))
    return [v.replace('"', "&quot;") for v in row]


def with_result_column(src, dst):
    """A copy of a real dBase table with a RESULT N(11,3) column appended, every cell -1."""
    b = open(src, "rb").read()
    count, hl, rl = struct.unpack("<IHH", b[4:12])
    nfields = (hl - 1) // 32 - 1
    new = struct.pack("<11sc4xBB14x", b"RESULT", b"N", 11, 3)
    head = bytearray(b[:32])
    struct.pack_into("<IHH", head, 4, count, hl + 32, rl + 11)
    out = head + b[32:32 * (nfields + 1)] + new + b[32 * (nfields + 1):hl]
    for r in range(count):
        out += b[hl + rl * r:hl + rl * (r + 1)] + b"     -1.000"
    out += b"\x1a"
    open(dst, "wb").write(bytes(out))
    return hl + 32, rl + 11, rl


def cells(path, hl, rl, off, count):
    b = open(path, "rb").read()
    return [b[hl + rl * r + off:hl + rl * r + off + 11] for r in range(count)]


def masked(path, hl, rl, off, count):
    b = bytearray(open(path, "rb").read())
    for r in range(count):
        p = hl + rl * r + off
        b[p:p + 11] = b"#" * 11
    return bytes(b)


def ogr_results(path):
    out = subprocess.run(["ogrinfo", "-ro", "-al", "-q", path], capture_output=True, text=True)
    expect(out.returncode == 0, "ogrinfo %s: %s" % (path, out.stderr))
    return [float(line.split("=", 1)[1]) for line in out.stdout.splitlines()
            if line.strip().startswith("RESULT (Real) =")]


def main(lib_path, data_dir, out_dir):
    try:
        from osgeo import ogr  # noqa: F401
    except ImportError:
        if os.environ.get("KORVO_REQUIRE_TOOLS", "0") not in ("", "0"):
            print("FAILED: GDAL's Python bindings are not installed, and the tools are required")
            return 1
        print("SKIPPED: GDAL's Python bindings are not installed")
        return 77
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    for ext in (".shp", ".shx", ".dbf", ".prj", ".cpg"):
        shutil.copy(os.path.join(data_dir, "shp", "monaco_links" + ext), out_dir)
    source = mf.read_shp_polylines(os.path.join(data_dir, "shp", "monaco_links.shp"))

    k = mf.library(lib_path)
    k.RouteFileRecordAddSection.argtypes = [ctypes.c_int32, ctypes.c_double, ctypes.c_double]
    k.RouteFileRecordAddCustomSection.argtypes = [ctypes.c_double] * 4
    k.SetDirectory((out_dir + "/").encode())
    k.SetCoord(10)
    k.SetUnit(0)
    assert k.NWCreateSHP(b"monaco_links", 0, b"") == 0, "NWCreateSHP"
    assert k.NWLoad(b"") == 0, "NWLoad"
    links, nodes = k.LinkMax(), k.NodeMax()
    assert links == len(source), (links, len(source))

    # A long shortest route between two far nodes.
    k.SetShortest()
    a, b = 1, nodes
    km = k.Route(b"", a, b)
    count = k.RouteFind(b)
    assert km > 0 and count > 2, (km, count)
    # The list runs from the target back: travel from the far end.
    route = [k.RouteGetLink(i) for i in range(count - 1, 0, -1)]
    route_nodes = [k.RouteGetNode(i) for i in range(1, count + 1)]
    whole = [("link", abs(l), 0.0, 1.0) if l > 0 else ("link", abs(l), 1.0, 0.0) for l in route]
    l1, l2 = abs(route[0]), abs(route[-1])
    parts = [("link", l1, 0.2, 0.9), ("link", l2, 0.7, 0.1), ("line", 7.41, 43.73, 7.42, 43.74)]
    records = [('"Shortest, ""demo""",%d,%.3f' % (len(route), km), whole),
               ('"parts",3,0.5', parts),
               ('"none",0,0', [])]

    def expected(s):
        if s[0] == "line":
            return [(s[1], s[2]), (s[3], s[4])]
        return cut(source[s[1] - 1], s[2], s[3])

    for code, ext in FORMATS.items():
        k.SetGISFormat(code)
        path = os.path.join(out_dir, "route%d" % code)
        route_file(k, path, records)
        written = path + ext
        if code == 2 and not os.path.exists(written):
            written = path + ".mif"  # no TAB library: MIF/MID
        label = os.path.basename(written)
        try:
            fields, feats = ogr_features(written)
        except Exception as e:  # noqa: BLE001
            expect(False, "%s: GDAL cannot read it: %s" % (label, e))
            continue
        names = [n for n, _ in fields]
        if code == 6:
            # The KML writer puts the values into the description.
            for (values, _), (got, _) in zip(records, feats):
                want = "<br>".join("%s : %s" % kv for kv in zip(("Name", "Links", "Km"), values_of(values)))
                expect(want in (got.get("description") or ""), "%s description %r, want %r"
                       % (label, got.get("description"), want))
        else:
            expect(names == ["Name", "Links", "Km"], "%s fields %r" % (label, names))
            types = dict(fields)
            expect(types.get("Name") == ogr.OFTString, "%s Name type %r" % (label, types.get("Name")))
            expect(types.get("Links") in (ogr.OFTInteger, ogr.OFTInteger64), "%s Links type" % label)
            expect(types.get("Km") == ogr.OFTReal, "%s Km type" % label)
        expect(len(feats) == len(records), "%s has %d features" % (label, len(feats)))
        for (values, sections), (got_values, got_parts) in zip(records, feats):
            want = [expected(s) for s in sections]
            expect(len(got_parts) == len(want), "%s %s: %d parts, want %d" % (label, values, len(got_parts), len(want)))
            for i, (g, w) in enumerate(zip(got_parts, want)):
                expect(same_line(g, w, 1e-6 if ext == ".tab" else 1e-7), "%s %s section %d: %r vs %r" % (label, values, i, g[:3], w[:3]))
        v = [f[0] for f in feats]
        if len(v) == 3 and code != 6:
            expect(v[0]["Name"] == 'Shortest, "demo"', "%s name %r" % (label, v[0]["Name"]))
            expect(v[2]["Name"] == "none", "%s name %r" % (label, v[2]["Name"]))
            expect(int(v[0]["Links"]) == len(route), "%s Links %r" % (label, v[0]["Links"]))
            expect(abs(float(v[0]["Km"]) - round(km, 3)) < 1e-9, "%s Km %r vs %r" % (label, v[0]["Km"], km))
            expect(abs(float(v[1]["Km"]) - 0.5) < 1e-9, "%s Km %r" % (label, v[1]["Km"]))

    # ---- the route marked in the real link table and a node table ----
    link_hl, link_rl, link_off = with_result_column(os.path.join(out_dir, "monaco_links.dbf"),
                                                    os.path.join(out_dir, "links_result.dbf"))
    mf.write_dbf(os.path.join(out_dir, "nodes.dbf"), [("ID", 8, 0), ("RESULT", 11, 3), ("OTHER", 5, 0)],
                 [[i, -1.0, 42] for i in range(1, nodes + 1)])
    node_geom = (32 * 4 + 1, 1 + 8 + 11 + 5, 1 + 8)
    k.SetResultFileLink(b"links_result.dbf")
    k.SetResultFileNode(b"nodes.dbf")
    lpath, npath = os.path.join(out_dir, "links_result.dbf"), os.path.join(out_dir, "nodes.dbf")
    before = (masked(lpath, link_hl, link_rl, link_off, links), masked(npath, *node_geom, nodes))
    expect(k.RouteSave(1, 1) == 0, "RouteSave")
    expect(masked(lpath, link_hl, link_rl, link_off, links) == before[0], "link table: bytes outside the cells changed")
    expect(masked(npath, *node_geom, nodes) == before[1], "node table: bytes outside the cells changed")
    on_route = {abs(l) for l in route}
    want_links = [b"      1.000" if l in on_route else b"     -1.000" for l in range(1, links + 1)]
    expect(cells(lpath, link_hl, link_rl, link_off, links) == want_links, "link cells")
    ends = {route_nodes[0], route_nodes[-1]}
    want_nodes = [b"      2.000" if v in ends else b"      1.000" if v in route_nodes else b"     -1.000"
                  for v in range(1, nodes + 1)]
    expect(cells(npath, *node_geom, nodes) == want_nodes, "node cells")
    expect(ogr_results(lpath) == [float(c) for c in want_links], "GDAL's link values")
    expect(ogr_results(npath) == [float(c) for c in want_nodes], "GDAL's node values")
    expect(k.ResultFileClear(1, 1) == 0, "ResultFileClear")
    expect(set(ogr_results(lpath)) == {0.0} and set(ogr_results(npath)) == {0.0}, "cleared to 0")

    k.NWUnLoad()
    print("%d formats, %d route links, %d nodes marked" % (len(FORMATS), len(route), len(route_nodes)))
    if FAILURES:
        print("FAILED: %d mismatches" % len(FAILURES))
        return 1
    print("OK")
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
