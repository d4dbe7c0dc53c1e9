#!/usr/bin/env python3
"""Service areas (0.5, 1 and 1.5 km of road) around several centres in Monaco
on worker processes, written as one GeoJSON file (and a GeoDataFrame when
geopandas is installed).

    KORVO_LIBRARY=build/libkorvo.so PYTHONPATH=python python3 examples/batch_isochrones.py [WORKERS]
"""
import json
import os
import sys

import korvo
import korvo.batch

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LINES = os.path.join(ROOT, "data", "roads-monaco", "shp", "monaco_links.shp")
OUT = os.path.join(ROOT, "out", "python-batch")
FOLDER = os.path.join(OUT, "network")
OPTIONS = {"coord": "latlong", "unit": "km"}
CENTRES = [(7.41977, 43.73906), (7.42818, 43.73940), (7.41250, 43.72990), (7.43420, 43.74700)]

if __name__ == "__main__":
    workers = int(sys.argv[1]) if len(sys.argv) > 1 else 2
    korvo.Network.create(LINES, FOLDER, **OPTIONS).close()
    isos = korvo.batch.isochrones(FOLDER, CENTRES, [0.5, 1.0, 1.5], workers=workers, **OPTIONS)
    features = []
    for i, iso in enumerate(isos):
        for f in iso.features:
            features.append(dict(f, properties=dict(f["properties"], centre=i + 1, node=iso.centre)))
    path = os.path.join(OUT, "isochrones.geojson")
    with open(path, "w") as f:
        json.dump({"type": "FeatureCollection", "features": features}, f)
    print("%d polygons around %d centres in %s" % (len(features), len(isos), path))
    try:
        import geopandas
        frame = geopandas.GeoDataFrame.from_features(features, crs=isos[0].crs)
        print(frame.groupby("cost_end").geometry.apply(lambda g: g.unary_union.area))
    except ImportError:
        pass
