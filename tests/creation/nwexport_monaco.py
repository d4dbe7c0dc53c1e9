#!/usr/bin/env python3
"""NWExport on the real Monaco roads, and the network rebuilt from the export.

The network is created from the shapefile, given its one-way streets (from
the OSM tags) and a street-name layer, and exported as a shapefile. GDAL
must read one record per link with the link number, the one-way code of the
link's open status and the street name. The export is then turned into a
network again (NWCreateSHP, the Oneway field as attribute word): the rebuilt
network must have the same links with the same end points, lengths and
one-way states.

Usage: nwexport_monaco.py <libkorvo.so> <data/roads-monaco> <output dir>
"""
import ctypes
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "routing"))
import monaco_fastest as mf  # noqa: E402  (the user's attribute preparation, the dBase reader)

FAILURES = []


def expect(cond, what):
    if not cond:
        FAILURES.append(what)
        if len(FAILURES) <= 30:
            print("MISMATCH:", what)


def topology(k):
    """Per link: (from point, to point, length, open status), links numbered from 1."""
    out = {}
    for l in range(1, k.LinkMax() + 1):
        a, b = k.Link2FromNode(l), k.Link2ToNode(l)
        if a == 0:
            continue
        out[l] = ((k.NodeCoordX(a), k.NodeCoordY(a)), (k.NodeCoordX(b), k.NodeCoordY(b)),
                  k.GetLinkDist(l), k.GetOpenStatus(l) & 1536)
    return out


def main(lib_path, data_dir, out_dir):
    try:
        from osgeo import ogr
        ogr.UseExceptions()
    except ImportError:
        if os.environ.get("KORVO_REQUIRE_TOOLS", "0") not in ("", "0"):
            print("FAILED: GDAL's Python bindings are not installed, and the tools are required")
            return 1
        print("SKIPPED: GDAL's Python bindings are not installed")
        return 77
    shutil.rmtree(out_dir, ignore_errors=True)
    first, second = os.path.join(out_dir, "first"), os.path.join(out_dir, "second")
    os.makedirs(first)
    os.makedirs(second)
    for ext in (".shp", ".shx", ".dbf", ".prj", ".cpg"):
        shutil.copy(os.path.join(data_dir, "shp", "monaco_links" + ext), first)

    k = mf.library(lib_path)
    k.RoadName1_Get.restype = ctypes.c_char_p
    k.RoadName1_Get.argtypes = [ctypes.c_int32, ctypes.c_int32, ctypes.POINTER(ctypes.c_int32)]
    progress = []
    callback_type = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_int32, ctypes.c_char_p, ctypes.c_void_p)
    callback = callback_type(lambda p, text, user: progress.append((p, text)) or 0)
    k.SetProgressCallback.argtypes = [callback_type, ctypes.c_void_p]
    k.SetDirectory((first + "/").encode())
    k.SetCoord(10)
    k.SetUnit(0)
    attr = os.path.join(first, "attr.dbf")
    mf.prepare_attributes(os.path.join(first, "monaco_links.dbf"), attr)
    assert k.NWCreateSHP(b"monaco_links", 0, b"") == 0, "NWCreateSHP"
    assert k.AttributeCreate2(attr.encode(), b"ATTR", 0) == 0, "AttributeCreate2"
    assert k.NWLoad(b"") == 0, "NWLoad"
    assert k.AttributeLoad(1) == 0, "AttributeLoad"
    assert k.RoadNameCreate2(1, os.path.join(first, "monaco_links.dbf").encode(), b"name", b"", 0, 0) == 0
    assert k.RoadNameLoad(1, 1) == 0
    original = topology(k)
    oneways = sum(1 for v in original.values() if v[3])
    expect(oneways > 50, "the one-way streets were loaded: %d" % oneways)
    err = ctypes.c_int32(0)
    names = {l: k.RoadName1_Get(1, l, ctypes.byref(err)) for l in original}

    k.SetGISFormat(1)
    k.SetProgressCallback(callback, None)
    export = os.path.join(out_dir, "export")
    expect(k.NWExport(export.encode()) == 0, "NWExport")
    k.SetProgressCallback(callback_type(0), None)
    # The host callback gets -1 last, when the display closes.
    percents = [p for p, _ in progress if p >= 0]
    expect(percents[:1] == [0] and 100 in percents and percents == sorted(percents[:-1]) + [0],
           "progress %r ... %r" % (percents[:12], percents[-12:]))
    k.NWUnLoad()

    ds = ogr.Open(export + ".shp")
    layer = ds.GetLayer(0)
    defn = layer.GetLayerDefn()
    fields = [defn.GetFieldDefn(i) for i in range(defn.GetFieldCount())]
    expect([f.GetName() for f in fields] == ["ID", "Oneway", "Roadname01"], "fields")
    expect(layer.GetGeomType() == ogr.wkbLineString, "a polyline layer")
    expect(layer.GetFeatureCount() == len(original), "%d records for %d links" % (layer.GetFeatureCount(), len(original)))
    order = []
    for f in layer:
        l = f.GetField("ID")
        order.append(l)
        if l not in original:
            expect(False, "record of link %d" % l)
            continue
        g = f.GetGeometryRef()
        start, end = (g.GetX(0), g.GetY(0)), (g.GetX(g.GetPointCount() - 1), g.GetY(g.GetPointCount() - 1))
        expect((start, end) == original[l][:2], "link %d geometry ends %r" % (l, (start, end)))
        expect(f.GetField("Oneway") == original[l][3], "link %d Oneway %r" % (l, f.GetField("Oneway")))
        want = names[l].decode("utf-8", "replace").strip()
        got = (f.GetField("Roadname01") or "").strip()
        expect(got == want[:100], "link %d name %r vs %r" % (l, got, want))
    ds = None

    # ---- rebuilt from the export ----
    for ext in (".shp", ".shx", ".dbf"):
        shutil.copy(export + ext, second)
    k.SetDirectory((second + "/").encode())
    expect(k.NWCreateSHP(b"export", 0, b"") == 0, "NWCreateSHP of the export")
    expect(k.AttributeCreate2(os.path.join(second, "export.dbf").encode(), b"Oneway", 0) == 0, "AttributeCreate2")
    expect(k.NWLoad(b"") == 0, "NWLoad of the rebuilt network")
    expect(k.AttributeLoad(1) == 0, "AttributeLoad of the rebuilt network")
    rebuilt = topology(k)
    expect(len(rebuilt) == len(original), "%d links rebuilt, %d before" % (len(rebuilt), len(original)))
    for r, l in enumerate(order, start=1):
        got, want = rebuilt.get(r), original.get(l)
        if got is None or want is None:
            expect(False, "link %d / %d missing" % (r, l))
            continue
        expect(got[:2] == want[:2], "link %d ends %r vs %r" % (l, got[:2], want[:2]))
        expect(abs(got[2] - want[2]) <= 1e-6 * max(1.0, want[2]), "link %d length %r vs %r" % (l, got[2], want[2]))
        expect(got[3] == want[3], "link %d one-way %d vs %d" % (l, got[3], want[3]))
    k.NWUnLoad()

    print("%d links, %d one-way, rebuilt from the export" % (len(original), oneways))
    if FAILURES:
        print("FAILED: %d mismatches" % len(FAILURES))
        return 1
    print("OK")
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
