#!/usr/bin/env python3
"""Every kind of layer the library writes (nodes, links, routes, service-area
polygons, cells, iso links, the cost grid) as GeoJSON and as GeoPackage on
the Monaco roads, read back by ogrinfo: the geometry type, the feature count
and the fields must be those of the same layer written as a shapefile (the
long-standing format as oracle), and the reference system WGS 84.

Usage: layers_monaco.py <libkorvo.so> <data/roads-monaco> <output dir>
"""
import ctypes
import json
import os
import re
import shutil
import subprocess
import sys

if not shutil.which("ogrinfo"):
    print("SKIPPED: no ogrinfo")
    sys.exit(77)

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "isochrones"))
import isopoly_oracle as io  # noqa: E402

FAILURES = []
EXT = {1: ".shp", 8: ".geojson", 9: ".gpkg"}
GEOMETRY = {"point": "Point", "line": "Multi Line String", "region": "Multi Polygon"}


def expect(cond, what):
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what)


def summary(path):
    r = subprocess.run(["ogrinfo", "-ro", "-so", "-al", path], capture_output=True, text=True)
    out = r.stdout
    geom = re.search(r"^Geometry: (.*)$", out, re.M)
    count = re.search(r"^Feature Count: (\d+)$", out, re.M)
    fields = re.findall(r"^(\w+): (\w+)(?:\(\w+\))? \(", out, re.M)
    # dBase integers of 10 digits read as 64-bit: the same field for this purpose.
    fields = [(f, t.replace("Integer64", "Integer")) for f, t in fields
              if f not in ("Geometry", "Layer", "Feature", "Extent", "FID")]
    return {"geometry": geom.group(1) if geom else None, "count": int(count.group(1)) if count else -1,
            "fields": fields, "wgs84": 'ID["EPSG",4326]' in out or "WGS 84" in out, "text": out}


def main(lib_path, data_dir, out_dir):
    k = io.library(lib_path)
    k.IsoGrid.argtypes = [ctypes.c_int32] + [ctypes.c_double] * 4 + [ctypes.c_int32, ctypes.c_int32, ctypes.c_double]
    k.RouteFileRecordAddSection.argtypes = [ctypes.c_int32, ctypes.c_double, ctypes.c_double]
    k.RouteFileRecordAddCustomSection.argtypes = [ctypes.c_double] * 4
    d = os.path.join(out_dir, "monaco")
    io.load_monaco(k, data_dir, d)
    for s in io.STEPS:
        k.StepsAdd(s)
    k.NodeListSet(1, 100)
    k.NodeListSet(2, 900)

    def route(p):
        rc = k.RouteFileCreate(p, 2)
        rc = rc or k.RouteFileFieldAdd(b"Name", 1, 20, 0) or k.RouteFileFieldAdd(b"Km", 5, 0, 0)
        rc = rc or k.RouteFileRecordAdd(2, b'"two links",0.5')
        rc = rc or k.RouteFileRecordAddSection(3, 0.0, 1.0) or k.RouteFileRecordAddSection(4, 1.0, 0.25)
        rc = rc or k.RouteFileRecordAdd(1, b'"free",1.5')
        rc = rc or k.RouteFileRecordAddCustomSection(7.42, 43.73, 7.43, 43.74)
        return rc or k.RouteFileClose()

    layers = {
        # kind: (call writing name, path of the written layer without extension, geometry)
        "nodes": (lambda p: k.NodeCreate(), lambda p: os.path.join(d, "node"), "point"),
        "links": (lambda p: k.NWExport(p), None, "line"),
        "routes": (route, None, "line"),
        "polygons": (lambda p: k.IsoPoly2(p, 1, 1, 0, 0, 0, 0), None, "region"),
        "cells": (lambda p: k.IsoPoly3(p, 2.0, 1, 0, 0, 0, 0, 0), None, "region"),
        "centres": (lambda p: k.IsoPoly4(p, 3.0, 2, 0, 0, 0, 0), None, "region"),
        "isolinks": (lambda p: k.IsoLink2(p, 1), None, "line"),
        "grid": (lambda p: k.IsoGrid(1, 0, 0, 0, 0, 20, 20, 0.0), lambda p: os.path.join(d, "isogrid"), "region"),
    }
    for kind, (call, where, geometry) in layers.items():
        got = {}
        for fmt in (1, 8, 9):
            k.SetGISFormat(fmt)
            name = os.path.join(d, "%s_%d" % (kind, fmt))
            rc = call(name.encode())
            expect(rc == 0, "%s format %d: result %d" % (kind, fmt, rc))
            path = (where(name) if where else name) + EXT[fmt]
            if not os.path.exists(path):
                expect(False, "%s format %d: no %s" % (kind, fmt, path))
                continue
            got[fmt] = summary(path)
            if fmt == 8:
                with open(path) as f:
                    doc = json.load(f)
                expect("crs" not in doc, "%s: a crs member in RFC 7946 GeoJSON" % kind)
            if where:  # fixed names: keep this format's file apart
                os.rename(path, os.path.join(d, "%s_%d%s" % (kind, fmt, EXT[fmt])))
        if 1 not in got:
            continue
        ref = got[1]
        for fmt in (8, 9):
            if fmt not in got:
                continue
            g = got[fmt]
            label = "%s %s" % (kind, "GeoJSON" if fmt == 8 else "GeoPackage")
            expect(g["geometry"] == GEOMETRY[geometry], "%s: geometry %s\n%s" % (label, g["geometry"], g["text"]))
            expect(g["count"] == ref["count"] and g["count"] > 0,
                   "%s: %d features, shapefile %d" % (label, g["count"], ref["count"]))
            expect(g["fields"] == ref["fields"], "%s: fields %s, shapefile %s" % (label, g["fields"], ref["fields"]))
            expect(g["wgs84"], "%s: not WGS 84\n%s" % (label, g["text"]))
    print("%d layer kinds, %d failures" % (len(layers), len(FAILURES)))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main(*[os.path.abspath(a) for a in sys.argv[1:4]]))
