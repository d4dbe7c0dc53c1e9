#!/usr/bin/env python3
"""Cost matrix through the Python package: one process against 2 worker
processes, and the package's per-item overhead against the raw exports.

    KORVO_LIBRARY=build/libkorvo.so PYTHONPATH=python python3 bench/bench_python_batch.py [--side 740] [--n 1000]

Writes a jittered grid like bench/generated_network.h (side^2 nodes, about a
million links at the default side, planar kilometres) as a line shapefile,
builds the network folder once (kept in bench-output/python_grid_<side>/),
then times an n x n matrix: the raw exports (IsoCostNodeList and GetNodeCost)
and the package's per-row step of Network.matrix, row by row in turn in
this process, then korvo.batch.matrix with 2 workers. Each pass is a
thousand searches over half a million nodes (minutes on a shared machine),
so every figure is printed as soon as it is measured, with the load average,
and progress every 100 rows. Goals: 2 workers >= 1.7x one process, package
overhead <= 10 %. Each pass also prints the cores it used (CPU over wall
seconds): Linux schedules a terminal session's processes as one group
(autogroup), so while other sessions keep the machine busy the two workers
share one session's part of it, and only a quiet machine shows their gain.
"""
import argparse
import os
import random
import resource
import struct
import time

import numpy as np

import korvo
import korvo.batch

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def write_grid(base, side, seed=1):
    rng = random.Random(seed)
    xy = [(i * 0.1 + rng.uniform(-0.03, 0.03), j * 0.1 + rng.uniform(-0.03, 0.03))
          for i in range(side) for j in range(side)]
    links = []
    for i in range(side):
        for j in range(side):
            v = i * side + j
            if i + 1 < side and rng.random() < 0.85:
                links.append((v, v + side))
            if j + 1 < side and rng.random() < 0.85:
                links.append((v, v + 1))
            if i + 1 < side and j + 1 < side and rng.random() < 0.12:
                links.append((v, v + side + 1))
    content = 4 + 32 + 8 + 4 + 32  # type, box, counts, one part, two points
    size = 50 + len(links) * (4 + content // 2)
    xs, ys = [p[0] for p in xy], [p[1] for p in xy]
    head = struct.pack(">i20xi", 9994, size) + struct.pack("<ii4d32x", 1000, 3, min(xs), min(ys), max(xs), max(ys))
    with open(base + ".shp", "wb") as shp, open(base + ".shx", "wb") as shx:
        shp.write(head)
        shx.write(head[:24] + struct.pack(">i", 50 + 4 * len(links)) + head[28:])
        offset = 50
        for k, (a, b) in enumerate(links, 1):
            (x1, y1), (x2, y2) = xy[a], xy[b]
            shp.write(struct.pack(">ii", k, content // 2))
            shp.write(struct.pack("<i4dii i4d", 3, min(x1, x2), min(y1, y2), max(x1, x2), max(y1, y2), 1, 2, 0,
                                  x1, y1, x2, y2))
            shx.write(struct.pack(">ii", offset, content // 2))
            offset += 4 + content // 2
    with open(base + ".dbf", "wb") as dbf:
        dbf.write(struct.pack("<BBBBIHH20x", 3, 124, 1, 1, len(links), 65, 9))
        dbf.write(struct.pack("<11sc4xBB14x", b"ID", b"N", 8, 0) + b"\r")
        for k in range(1, len(links) + 1):
            dbf.write(b" %8d" % k)
        dbf.write(b"\x1a")
    return len(links)


def raw_row(kv, source, targets):
    kv.IsoCostNodeList(int(source), len(targets))
    get = kv.GetNodeCost
    return [get(int(t)) for t in targets]


def timed(fn):
    t = time.perf_counter()
    result = fn()
    return time.perf_counter() - t, result


def cpu_seconds(who):
    r = resource.getrusage(who)
    return r.ru_utime + r.ru_stime


def load():
    return "load average %.2f %.2f %.2f" % os.getloadavg()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--side", type=int, default=740)
    ap.add_argument("--n", type=int, default=1000)
    args = ap.parse_args()
    out = os.path.join(ROOT, "bench-output", "python_grid_%d" % args.side)
    folder = os.path.join(out, "network")
    options = {"coord": "km", "unit": "km"}
    if not os.path.exists(os.path.join(folder, "dist.bin")):
        os.makedirs(out, exist_ok=True)
        base = os.path.join(out, "grid")
        print("writing %d links" % write_grid(base, args.side))
        korvo.Network.create(base + ".shp", folder, **options).close()
    with korvo.Network(folder, **options) as net:
        rng = np.random.default_rng(7)
        sources = rng.integers(1, net.node_count + 1, args.n)
        targets = rng.integers(1, net.node_count + 1, args.n)
        print("network: %d nodes, %d links; matrix %d x %d; %s" %
              (net.node_count, net.link_count, args.n, args.n, load()), flush=True)
        # Raw and package rows alternate, so that a change of load on the
        # shared machine falls on both alike.
        kv = korvo.library()
        listed = net._list_targets(targets)
        raw = np.empty((args.n, args.n))
        pkg = np.empty((args.n, args.n))
        t_raw = t_pkg = 0.0
        cpu0 = cpu_seconds(resource.RUSAGE_SELF)
        for r, s in enumerate(sources):
            t, raw[r] = timed(lambda: raw_row(kv, s, targets))
            t_raw += t
            t, pkg[r] = timed(lambda: net._matrix_row(s, targets, listed))
            t_pkg += t
            if (r + 1) % 100 == 0:
                print("  %d rows: raw %.1f s, package %.1f s; %s" % (r + 1, t_raw, t_pkg, load()), flush=True)
        cpu_one = cpu_seconds(resource.RUSAGE_SELF) - cpu0
    raw[raw >= 1e36] = np.inf
    assert np.array_equal(raw, pkg)
    # Cores used (CPU seconds over wall seconds) tell how much of the shared
    # machine each pass had: the 2-worker figure means something only where
    # the workers got about two.
    print("raw exports, one process:      %8.2f s" % t_raw)
    print("Network.matrix, one process:   %8.2f s  (overhead %+.1f %%, goal <= 10 %%); %.2f cores used" %
          (t_pkg, 100 * (t_pkg / t_raw - 1), cpu_one / (t_raw + t_pkg)), flush=True)
    cpu0 = cpu_seconds(resource.RUSAGE_CHILDREN)
    t_two, two = timed(lambda: korvo.batch.matrix(folder, sources, targets, workers=2, **options))
    cpu_two = cpu_seconds(resource.RUSAGE_CHILDREN) - cpu0
    assert np.array_equal(two, pkg)
    print("korvo.batch.matrix, 2 workers: %8.2f s  (speed-up %.2fx over one process, goal >= 1.7x); "
          "%.2f cores used; %s" % (t_two, t_pkg / t_two, cpu_two / t_two, load()), flush=True)


if __name__ == "__main__":
    main()
