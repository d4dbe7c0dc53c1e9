#!/usr/bin/env python3
"""Judges what korvo.dll wrote under wine (tests/windows/host_isoreach.cpp).

isoreach/: IsoPoly2 on Monaco without the reach (reach_off) and with a reach
of 0.05 km (reach_on, bands, the Fast variant): with it every step is a valid
area, smaller than without, and the steps nested.
geojson/: every layer kind as GeoJSON against the same layer as a shapefile:
geometry type, feature count, fields; RFC 7946 (WGS 84, no crs member).

Usage: gisout_readback.py <test-output/wine>
"""
import json
import os
import re
import subprocess
import sys
import tempfile

from shapely.geometry import shape

FAILURES = []
GEOMETRY = {"nodes": "Point", "links": "Multi Line String", "routes": "Multi Line String",
            "polygons": "Multi Polygon", "cells": "Multi Polygon", "centres": "Multi Polygon",
            "isolinks": "Multi Line String", "grid": "Multi Polygon"}


def expect(cond, what):
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what)


def features(path):
    """The layer's features through GDAL, as shapely shapes with properties."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "layer.geojson")
        subprocess.run(["ogr2ogr", "-f", "GeoJSON", out, path], check=True, capture_output=True)
        with open(out) as f:
            return [(f_["properties"], shape(f_["geometry"])) for f_ in json.load(f)["features"]]


def by_step(path):
    """Per upper step cost: the union of its regions."""
    steps = {}
    for props, geom in features(path):
        cost = list(props.values())[-1]
        steps[cost] = geom if cost not in steps else steps[cost].union(geom)
    return steps


def check_reach(d):
    off = by_step(os.path.join(d, "reach_off.mif"))
    expect(sorted(off) == [0.5, 1.0], "reach off: steps %s" % sorted(off))
    for name in ("reach_on", "reach_on_fast"):
        on = by_step(os.path.join(d, name + ".mif"))
        expect(sorted(on) == sorted(off), "%s: steps %s" % (name, sorted(on)))
        for cost, g in on.items():
            expect(g.is_valid and not g.is_empty, "%s step %s: not a valid area" % (name, cost))
            if name == "reach_on" and cost in off:
                expect(g.area < 0.9 * off[cost].area,
                       "%s step %s: area %.3g not below %.3g" % (name, cost, g.area, off[cost].area))
        if 0.5 in on and 1.0 in on:
            inner, outer = on[0.5], on[1.0]
            expect(inner.difference(outer).area <= 1e-9 + 1e-6 * inner.area, "%s: steps not nested" % name)
    for props, geom in features(os.path.join(d, "reach_on_bands.mif")):
        expect(geom.is_valid, "reach_on_bands %s: not valid" % props)


def summary(path):
    out = subprocess.run(["ogrinfo", "-ro", "-so", "-al", path], capture_output=True, text=True).stdout
    geom = re.search(r"^Geometry: (.*)$", out, re.M)
    count = re.search(r"^Feature Count: (\d+)$", out, re.M)
    fields = re.findall(r"^(\w+): (\w+)(?:\(\w+\))? \(", out, re.M)
    fields = [(f, t.replace("Integer64", "Integer")) for f, t in fields
              if f not in ("Geometry", "Layer", "Feature", "Extent", "FID")]
    return {"geometry": geom.group(1) if geom else None, "count": int(count.group(1)) if count else -1,
            "fields": fields, "wgs84": 'ID["EPSG",4326]' in out or "WGS 84" in out, "text": out}


def check_geojson(d):
    for kind, geometry in GEOMETRY.items():
        js, shp = os.path.join(d, kind + "_8.geojson"), os.path.join(d, kind + "_1.shp")
        if not (os.path.exists(js) and os.path.exists(shp)):
            expect(False, "%s: %s or %s missing" % (kind, js, shp))
            continue
        with open(js) as f:
            doc = json.load(f)
        expect(doc.get("type") == "FeatureCollection" and "crs" not in doc, "%s: not RFC 7946" % kind)
        g, ref = summary(js), summary(shp)
        expect(g["geometry"] == geometry, "%s: geometry %s\n%s" % (kind, g["geometry"], g["text"]))
        expect(g["count"] == ref["count"] and g["count"] > 0, "%s: %d features, shapefile %d" %
               (kind, g["count"], ref["count"]))
        expect(g["fields"] == ref["fields"], "%s: fields %s, shapefile %s" % (kind, g["fields"], ref["fields"]))
        expect(g["wgs84"], "%s: not WGS 84" % kind)
        expect(all(shape(f_["geometry"]).is_valid for f_ in doc["features"]), "%s: invalid geometry" % kind)


def main(out):
    check_reach(os.path.join(out, "isoreach"))
    check_geojson(os.path.join(out, "geojson"))
    print("gisout_readback: %d failures" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main(os.path.abspath(sys.argv[1])))
