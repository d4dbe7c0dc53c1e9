"""Nodes near links that do not end at them, by shapely distances.

Reads nodes.csv (node;x;y), links.csv (link;from;to;x y,x y,...), the search
distance in dist.txt and the reported pairs in got.csv (node;link); prints
ORACLE OK or the disagreements. Pairs within 1e-9 of the distance are not judged."""
import sys

from shapely.geometry import LineString, Point

d = sys.argv[1]
k = float(open(d + "dist.txt").read())
nodes = {}
for line in open(d + "nodes.csv"):
    v, x, y = line.split(";")
    nodes[int(v)] = Point(float(x), float(y))
links = {}
for line in open(d + "links.csv"):
    l, a, z, geom = line.rstrip("\n").split(";")
    links[int(l)] = (int(a), int(z), LineString([tuple(map(float, p.split())) for p in geom.split(",")]))
got = {tuple(map(int, line.split(";"))) for line in open(d + "got.csv") if line.strip()}
want, border = set(), set()
for v, p in nodes.items():
    for l, (a, z, g) in links.items():
        if v in (a, z):
            continue
        dist = g.distance(p)
        if abs(dist - k) < 1e-9:
            border.add((v, l))
        elif dist < k:
            want.add((v, l))
diff = (want ^ got) - border
print(f"pairs {len(want)} reported {len(got)}")
for v, l in sorted(diff)[:20]:
    print(f"node {v} link {l}: reported {(v, l) in got}, shapely {(v, l) in want}")
print("ORACLE OK" if not diff else f"{len(diff)} disagreements")
