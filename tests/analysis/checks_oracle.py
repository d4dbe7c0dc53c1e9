"""Independent oracles for the network checks, run by test_checks_monaco.

Reads links.csv (link;from;to;length;x y,x y,...) and the check results
written beside it, and prints ORACLE OK or the disagreements."""
import sys
from collections import defaultdict

import networkx as nx
from shapely.geometry import LineString, Point

d = sys.argv[1]
links = {}
for line in open(d + "links.csv"):
    l, a, z, length, geom = line.rstrip("\n").split(";")
    pts = [tuple(map(float, p.split())) for p in geom.split(",")]
    links[int(l)] = (int(a), int(z), float(length), pts)


def values(name):
    return {int(k): int(float(v)) for k, v in (r.split(";") for r in open(d + name).read().split())}


bad = []
real = {l for l, (a, z, length, _) in links.items() if a and length > 0}

# ---- parts: connected components of the links of positive length ----
sub = values("subnet.csv")
g = nx.MultiGraph()
for l in real:
    g.add_edge(links[l][0], links[l][1], key=l)
comp = {}
for i, c in enumerate(nx.connected_components(g)):
    for v in c:
        comp[v] = i
main = comp.get(1)
label_of_comp = {}
for l in real:
    c = comp[links[l][0]]
    if (sub[l] == 0) != (c == main):
        bad.append(f"subnet: link {l} label {sub[l]} main {c == main}")
    if label_of_comp.setdefault(c, sub[l]) != sub[l]:
        bad.append(f"subnet: component {c} has labels {label_of_comp[c]} and {sub[l]}")
parts = len({comp[links[l][0]] for l in real} - {main})
if int(open(d + "subnet_count.txt").read()) != parts:
    bad.append(f"subnet: count {open(d + 'subnet_count.txt').read()} != {parts}")

# ---- dead ends: what pruning leaves outside the 2-core, loops aside ----
loops = {l for l, (a, z, _, _) in links.items() if a and a == z}
inc = defaultdict(set)
for l, (a, z, _, _) in links.items():
    if a and l not in loops:
        inc[a].add(l)
        inc[z].add(l)
# Valency counts loop ends too: a node with a loop is never a start.
valency = defaultdict(int)
for l, (a, z, _, _) in links.items():
    if a:
        valency[a] += 1
        valency[z] += 1
pruned = set()
stack = [v for v in inc if valency[v] == 1]
while stack:
    v = stack.pop()
    rest = inc[v] - pruned
    if len(rest) != 1:
        continue
    (l,) = rest
    pruned.add(l)
    a, z = links[l][0], links[l][1]
    w = z if a == v else a
    if len(inc[w] - pruned) == 1:
        stack.append(w)
cul1 = values("cul1.csv")
for l, (a, _, _, _) in links.items():
    if not a:
        continue
    want = 2 if l in loops else (1 if l in pruned else 0)
    if cul1[l] != want:
        bad.append(f"culdesac 1: link {l} is {cul1[l]}, want {want}")

# ---- bridges of what remains ----
core = nx.MultiGraph()
linked = {l for l, (a, _, _, _) in links.items() if a}
for l in linked - pruned - loops:
    core.add_edge(links[l][0], links[l][1], key=l)
simple = nx.Graph()
mult = defaultdict(int)
for u, v, k in core.edges(keys=True):
    mult[frozenset((u, v))] += 1
    simple.add_edge(u, v, link=k)
bridges = set()
for u, v in nx.bridges(simple):
    if mult[frozenset((u, v))] == 1:
        bridges.add(simple[u][v]["link"])
cul2 = values("cul2.csv")
for l in real - pruned - loops:
    if (cul2[l] == 3) != (l in bridges):
        bad.append(f"culdesac 2: link {l} is {cul2[l]}, bridge {l in bridges}")
print(f"links {len(links)} parts {parts} dead-end links {len(pruned)} bridges {len(bridges)}")

# ---- one-way traps: a one-way link whose ends lie in different strongly connected components ----
status = values("open.csv")
dg = nx.MultiDiGraph()
for l, (a, z, _, _) in links.items():
    if not a:
        continue
    dg.add_node(a)
    dg.add_node(z)
    if status[l] in (0, 512):
        dg.add_edge(a, z)
    if status[l] in (0, 1024):
        dg.add_edge(z, a)
scc = {}
for i, c in enumerate(nx.strongly_connected_components(dg)):
    for v in c:
        scc[v] = i
traps = values("traps.csv")
ntraps = 0
for l, (a, z, _, _) in links.items():
    want = int(bool(a) and status[l] in (512, 1024) and scc[a] != scc[z])
    ntraps += want
    if traps[l] != want:
        bad.append(f"subnetex: link {l} status {status[l]} is {traps[l]}, want {want}")
print(f"one-way links {sum(1 for l in links if status[l] in (512, 1024))} traps {ntraps}")

# ---- overpasses: crossings away from the links' end points ----
over = defaultdict(set)
for line in open(d + "over.csv"):
    code, l1, l2 = map(int, line.split(";")[:3])
    over[code].add((l1, l2))
lines = {l: LineString(links[l][3]) for l in real if len(set(links[l][3])) > 1}
ids = sorted(lines)
box = {l: lines[l].bounds for l in ids}
want, unclear = set(), set()
for i, l1 in enumerate(ids):
    b1 = box[l1]
    for l2 in ids[i + 1:]:
        b2 = box[l2]
        if b1[0] > b2[2] or b2[0] > b1[2] or b1[1] > b2[3] or b2[1] > b1[3]:
            continue
        p1, p2 = links[l1][3], links[l2][3]
        if p1 == p2 or p1 == p2[::-1]:
            continue
        inter = lines[l1].intersection(lines[l2])
        if inter.is_empty:
            continue
        if inter.geom_type not in ("Point", "MultiPoint"):
            unclear.add((l1, l2))
            continue
        pts = [inter] if inter.geom_type == "Point" else list(inter.geoms)
        ends = [Point(p1[0]), Point(p1[-1]), Point(p2[0]), Point(p2[-1])]
        if any(min(p.distance(e) for e in ends) > 1e-9 for p in pts):
            want.add((l1, l2))
got = over[1]
for pair in sorted((want ^ got) - unclear):
    bad.append(f"overpass {pair}: reported {pair in got}, shapely {pair in want}")
print(f"crossings {len(want)} reported {len(got)} collinear overlaps {len(unclear)} duplicates {len(over[3])}+{len(over[4])}")

if bad:
    print("\n".join(bad[:40]))
    print(f"{len(bad)} disagreements")
else:
    print("ORACLE OK")
