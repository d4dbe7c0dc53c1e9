#!/usr/bin/env python3
"""A cost matrix between Monaco road nodes on worker processes (or a Dask cluster).

    KORVO_LIBRARY=build/libkorvo.so PYTHONPATH=python python3 examples/batch_matrix.py [WORKERS] [SCHEDULER]

Builds the network from the OpenStreetMap roads of Monaco ((c) OpenStreetMap
contributors, ODbL 1.0) below out/python-batch/, then computes the distances
(km) from 200 nodes to 100 nodes, each worker loading the network once. With a
scheduler address the work goes to that Dask cluster instead.
"""
import os
import sys

import numpy as np

import korvo
import korvo.batch

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LINES = os.path.join(ROOT, "data", "roads-monaco", "shp", "monaco_links.shp")
FOLDER = os.path.join(ROOT, "out", "python-batch", "network")
OPTIONS = {"coord": "latlong", "unit": "km"}

if __name__ == "__main__":  # worker processes import this file again
    workers = int(sys.argv[1]) if len(sys.argv) > 1 else 2
    client = None
    if len(sys.argv) > 2:
        from distributed import Client
        client = Client(sys.argv[2])
    with korvo.Network.create(LINES, FOLDER, **OPTIONS) as net:
        nodes = net.node_count
    rng = np.random.default_rng(1)
    sources, targets = rng.choice(np.arange(1, nodes + 1), 200), rng.choice(np.arange(1, nodes + 1), 100)
    costs = korvo.batch.matrix(FOLDER, sources, targets, workers=workers, client=client, **OPTIONS)
    reached = np.isfinite(costs)
    print("matrix %d x %d: %d pairs reached, mean %.3f km, longest %.3f km"
          % (costs.shape + (reached.sum(), costs[reached].mean(), costs[reached].max())))
