#!/usr/bin/env python3
"""Checks the Voronoi engine's output against Qhull (SciPy) and GEOS (shapely).

Each argument is a folder written by the C++ test:
  sites.csv     id,x,y           (the input, duplicates included)
  delaunay.csv  id1,id2          (optional: sites in general position only)
  triangles.csv id1,id2,id3      (optional: sites in general position only)
  vedges.csv    id1,id2,x1,y1,x2,y2  (Voronoi edges clipped to the box)
  cells.csv     id;x y,x y,...   (one clockwise ring per cell)
  box.csv       x0,y0,x1,y1      (the clip box)
Prints "ORACLE OK" when every folder agrees, else the differences.
"""
import sys

import numpy as np
from scipy.spatial import Delaunay, Voronoi
from shapely.geometry import MultiPoint, Point, Polygon, box
from shapely.ops import voronoi_diagram


def read_rows(path, sep=","):
    with open(path) as f:
        return [line.rstrip("\n").split(sep) for line in f if line.strip()]


def check(folder):
    errors = []
    sites = {}
    for i, x, y in read_rows(folder + "/sites.csv"):
        sites.setdefault((float(x), float(y)), int(i))
    pts = list(sites.keys())
    ids = [sites[p] for p in pts]
    x0, y0, x1, y1 = (float(v) for v in read_rows(folder + "/box.csv")[0])
    clip = box(x0, y0, x1, y1)

    try:
        ours = {tuple(sorted((int(a), int(b)))) for a, b in read_rows(folder + "/delaunay.csv")}
    except FileNotFoundError:
        ours = None
    if ours is not None:
        tri = Delaunay(np.array(pts))
        theirs = set()
        for s in tri.simplices:
            for a, b in ((s[0], s[1]), (s[1], s[2]), (s[2], s[0])):
                theirs.add(tuple(sorted((ids[a], ids[b]))))
        if ours != theirs:
            errors.append("Delaunay edges differ: %d only ours, %d only Qhull's"
                          % (len(ours - theirs), len(theirs - ours)))

    try:
        tris = {tuple(sorted(int(v) for v in row)) for row in read_rows(folder + "/triangles.csv")}
    except FileNotFoundError:
        tris = None
    if tris is not None:
        theirs = {tuple(sorted(ids[v] for v in s)) for s in Delaunay(np.array(pts)).simplices}
        if tris != theirs:
            errors.append("Delaunay triangles differ: %d only ours, %d only Qhull's"
                          % (len(tris - theirs), len(theirs - tris)))

    cells = {}
    for i, ring in read_rows(folder + "/cells.csv", ";"):
        cells[int(i)] = Polygon([tuple(float(v) for v in p.split()) for p in ring.split(",")])
    # GEOS' own frame reaches well past the clip box (shapely 1.8 crashes when
    # handed an envelope).
    diagram = voronoi_diagram(MultiPoint(pts))
    reference = {}
    for poly in diagram.geoms:
        for p, i in zip(pts, ids):
            if poly.intersects(Point(p)) and i not in reference:
                reference[i] = poly.intersection(clip)
                break
    tol = 1e-7 * clip.area
    if set(cells) != set(reference):
        errors.append("cells for different sites: %d ours, %d GEOS'" % (len(cells), len(reference)))
    for i, ref in reference.items():
        mine = cells.get(i)
        if mine is None:
            continue
        if not mine.is_valid:
            errors.append("cell %d invalid" % i)
            continue
        if abs(mine.area - ref.area) > tol or mine.symmetric_difference(ref).area > tol:
            errors.append("cell %d: area %.9g, GEOS %.9g" % (i, mine.area, ref.area))

    # Voronoi edges: each pair's clipped segments make up the shared border
    # of the two GEOS cells, and every border of positive length that Qhull
    # names has its edge.
    lengths = {}
    for row in read_rows(folder + "/vedges.csv"):
        a, b = sorted((int(row[0]), int(row[1])))
        ax, ay, bx, by = (float(v) for v in row[2:])
        lengths[(a, b)] = lengths.get((a, b), 0.0) + np.hypot(bx - ax, by - ay)
    bx0, by0, bx1, by1 = clip.bounds
    ltol = 1e-6 * max(bx1 - bx0, by1 - by0)
    def border(a, b):
        if a not in reference or b not in reference:
            return 0.0
        return reference[a].intersection(reference[b]).length
    pairs = set(lengths)
    try:
        vor = Voronoi(np.array(pts))
        pairs |= {tuple(sorted((ids[p], ids[q]))) for p, q in vor.ridge_points}
    except Exception:  # Qhull refuses collinear sites; GEOS still answers
        pass
    bad = 0
    for a, b in sorted(pairs):
        want = border(a, b)
        got = lengths.get((a, b), 0.0)
        if abs(got - want) > ltol:
            bad += 1
            if bad <= 5:
                errors.append("edge %d-%d: length %.9g, GEOS border %.9g" % (a, b, got, want))
    return errors


def main():
    bad = 0
    for folder in sys.argv[1:]:
        for e in check(folder)[:10]:
            print(folder + ": " + e)
            bad += 1
    if not bad:
        print("ORACLE OK")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
