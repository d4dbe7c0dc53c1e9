#!/usr/bin/env python3
"""Routes between many pairs of places in Monaco on worker processes.

    KORVO_LIBRARY=build/libkorvo.so PYTHONPATH=python python3 examples/batch_routes.py [WORKERS]

Pairs are (longitude, latitude) points snapped to the nearest nodes; a pair
without a route is reported with its error code and the others still come back.
"""
import os
import sys

import korvo
import korvo.batch

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LINES = os.path.join(ROOT, "data", "roads-monaco", "shp", "monaco_links.shp")
FOLDER = os.path.join(ROOT, "out", "python-batch", "network")
OPTIONS = {"coord": "latlong", "unit": "km"}
PLACES = [(7.41977, 43.73906), (7.42818, 43.73940), (7.41250, 43.72990), (7.43420, 43.74700),
          (7.42150, 43.73380), (7.40960, 43.73100)]

if __name__ == "__main__":
    workers = int(sys.argv[1]) if len(sys.argv) > 1 else 2
    korvo.Network.create(LINES, FOLDER, **OPTIONS).close()
    pairs = [(a, b) for a in PLACES for b in PLACES if a != b]
    routes, errors = korvo.batch.routes(FOLDER, pairs, workers=workers, errors="return", **OPTIONS)
    for (a, b), r in zip(pairs, routes):
        if r is not None:
            print("%s -> %s: %.3f km over %d links" % (a, b, r.distance, len(r.links)))
    for i, e in errors.items():
        print("pair %d failed: %s" % (i, e))
