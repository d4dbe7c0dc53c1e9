#!/usr/bin/env python3
"""CPP against networkx and SciPy, through the library as a host calls it.

Connected random networks and the real Monaco roads. For every mode the
written layer (read back by GDAL's ogr2ogr) must list each cover link once
as a first traversal and, together with its duplicates, form a closed
connected walk (even degrees, or balanced in- and out-degrees over the
records' digitised directions in mode 2). The added cost must lie between
the optimum (minimum-weight perfect matching of the odd nodes on the
shortest-path or air distances; for the directed mode the assignment of
surplus to deficit nodes) and the optimum plus the rounding the weighted
matching allows (half a ten-thousandth of the largest pair cost per pair).
The layer and its one-way text, built and loaded as a network of their own,
must give an Euler tour over every record. Walks between two given nodes
must be Euler paths between them and cost no less than the best pairing of
the odd nodes with the two ends toggled.

On Monaco the exact optimum takes networkx about ten minutes; the test
brackets it instead (cycle-cover lower bound, sparse-matching upper bound)
unless KORVO_EXACT_MONACO=1 asks for the exact comparison.

Usage: postman_oracle.py <libkorvo.so> <data/roads-monaco> <output dir>
"""
import csv
import ctypes
import math
import os
import random
import shutil
import subprocess
import sys

try:
    import networkx as nx
    import numpy as np
    from scipy.optimize import linear_sum_assignment
except ImportError:
    print("SKIPPED: this python3 has no networkx or SciPy")
    sys.exit(77)

FAILURES = []
CHECKS = [0]


def expect(cond, what):
    CHECKS[0] += 1
    if not cond:
        FAILURES.append(what)
        if len(FAILURES) <= 25:
            print("MISMATCH:", what)


def library(path):
    k = ctypes.CDLL(path)
    k.CPP.restype = ctypes.c_double
    k.CPP.argtypes = [ctypes.c_int16, ctypes.c_double, ctypes.c_int32, ctypes.c_int32, ctypes.c_char_p,
                      ctypes.c_char_p]
    for name in ("GetLinkDist", "NodeCoordX", "NodeCoordY"):
        getattr(k, name).restype = ctypes.c_double
        getattr(k, name).argtypes = [ctypes.c_int32]
    k.SetLinkResult.argtypes = [ctypes.c_int32, ctypes.c_double]
    k.SetLinkTime.argtypes = [ctypes.c_int32, ctypes.c_double]
    k.SetSpeed.argtypes = [ctypes.c_int32, ctypes.c_double]
    return k


def records(path):
    """(LinkID, LinkID_org, Additional, Oneway, first point, last point) per record."""
    out = path + ".csv"
    if os.path.exists(out):
        os.remove(out)
    subprocess.run(["ogr2ogr", "-f", "CSV", out, path + ".mif", "-lco", "GEOMETRY=AS_WKT"], check=True)
    rows = []
    with open(out) as f:
        for r in csv.DictReader(f):
            wkt = r["WKT"]
            coords = wkt[wkt.index("(") + 1:wkt.rindex(")")].replace("(", "").replace(")", "").split(",")
            pts = [tuple(map(float, c.split())) for c in coords]
            rows.append((int(r["LinkID"]), int(r["LinkID_org"]), r["Additional"] in ("T", "1", "true"),
                         int(r["Oneway"]), pts[0], pts[-1]))
    return rows


def topology(k):
    links = {}
    for l in range(1, k.LinkMax() + 1):
        a, b = k.Link2FromNode(l), k.Link2ToNode(l)
        if a:
            links[l] = (a, b, k.GetOpenStatus(l))
    xy = {v: (k.NodeCoordX(v), k.NodeCoordY(v)) for v in range(1, k.NodeMax() + 1)}
    return links, xy


def nearest(xy, p):
    """The node at a record's end point: looked up in a grid, checked by distance."""
    grid = NEAR.get(id(xy))
    if grid is None:
        grid = NEAR[id(xy)] = {}
        for v, (x, y) in xy.items():
            grid.setdefault((round(x, 4), round(y, 4)), []).append(v)
    best = None
    for dx in (-1e-4, 0, 1e-4):
        for dy in (-1e-4, 0, 1e-4):
            for v in grid.get((round(p[0] + dx, 4), round(p[1] + dy, 4)), []):
                dd = (xy[v][0] - p[0]) ** 2 + (xy[v][1] - p[1]) ** 2
                if best is None or dd < best[0]:
                    best = (dd, v)
    return best[1]


NEAR = {}


def link_costs(k, links):
    """Link costs of the shortest-route cost model: the stored length in km."""
    return {l: k.GetLinkDist(l) for l in links}


def min_matching_cost(odd, dist, exact=True):
    """Cost of a minimum-weight perfect matching and the largest pair cost.
    Not exact (sizes networkx takes many minutes on): a lower bound, half the
    cheapest cycle cover (an assignment without fixed points), and an upper
    bound, the best perfect matching among each node's 25 nearest."""
    if not odd:
        return 0.0, 0.0
    top = max(dist(a, b) for i, a in enumerate(odd) for b in odd[i + 1:])
    if not exact:
        cm = np.array([[dist(a, b) if a != b else 1e30 for b in odd] for a in odd])
        r, c = linear_sum_assignment(cm)
        g = nx.Graph()
        for i in range(len(odd)):
            for j in np.argsort(cm[i])[:25]:
                g.add_edge(i, int(j), weight=-cm[i][j])
        m = nx.max_weight_matching(g, maxcardinality=True)
        upper = sum(cm[i][j] for i, j in m) if 2 * len(m) == len(odd) else float("inf")
        return (float(cm[r, c].sum()) / 2, upper), top
    g = nx.Graph()
    for i, a in enumerate(odd):
        for j in range(i + 1, len(odd)):
            g.add_edge(i, j, weight=-dist(a, odd[j]))
    m = nx.max_weight_matching(g, maxcardinality=True)
    return sum(dist(odd[i], odd[j]) for i, j in m), top


def check_mode(k, d, label, mode, links, xy, costs, g_dist, ends=(0, 0)):
    name = "cpp%d%s" % (mode, "" if ends[0] == ends[1] else "open")
    out = os.path.join(d, name)
    txt = os.path.join(d, name + ".txt")
    # Mode 1 leaves its cul-de-sac classes in the per-link values, which the
    # next call would read as its cover set: cover every link again.
    for l in links:
        k.SetLinkResult(l, 1.0)
    got = k.CPP(mode, 1.0, ends[0], ends[1], txt.encode(), out.encode())
    if got < 0:
        expect(False, "%s mode %d: CPP returned %g" % (label, mode, got))
        return None
    rows = records(out)
    oneways = [int(x) for x in open(txt).read().split()]
    expect(oneways == [r[3] for r in rows], "%s mode %d: text file matches the records" % (label, mode))
    expect([r[0] for r in rows] == list(range(1, len(rows) + 1)), "%s mode %d: running numbers" % (label, mode))
    firsts = {}
    for r in rows:
        if not r[2]:
            firsts[r[1]] = firsts.get(r[1], 0) + 1
    for l, (a, b, st) in links.items():
        want = 1 if mode != 2 else (st in (0, 512)) + (st in (0, 1024))
        expect(firsts.get(l, 0) == want, "%s mode %d: link %d first traversals %d, want %d"
               % (label, mode, l, firsts.get(l, 0), want))
    walk = nx.MultiDiGraph() if mode == 2 else nx.MultiGraph()
    for r in rows:
        a, b = nearest(xy, r[4]), nearest(xy, r[5])
        walk.add_edge(a, b)
        expect(r[3] == (512 if mode == 2 else 0), "%s mode %d: record %d one-way %d" % (label, mode, r[0], r[3]))
    if ends[0] == ends[1]:
        expect(nx.is_eulerian(walk), "%s mode %d: the records form a closed connected walk" % (label, mode))
    else:
        # A path from the start to the end: an Euler path with these ends.
        s0, e0 = ends
        if mode == 2:
            bad = [v for v in walk if walk.out_degree(v) - walk.in_degree(v) != (v == s0) - (v == e0)]
        else:
            bad = [v for v in walk if walk.degree(v) % 2 != ((v == s0) != (v == e0))]
        expect(not bad and nx.is_weakly_connected(walk) if mode == 2 else not bad and nx.is_connected(walk),
               "%s mode %d: the records form a connected walk from %d to %d (unbalanced %s)"
               % (label, mode, s0, e0, bad[:5]))
    dup_cost = sum(costs[r[1]] if r[1] else g_dist(nearest(xy, r[4]), nearest(xy, r[5])) for r in rows if r[2])
    expect(abs(dup_cost - got) <= 1e-4 * max(1.0, got),
           "%s mode %d: result %g vs duplicates' cost %g" % (label, mode, got, dup_cost))
    return got


def shortest(k, links, costs, directed, sources):
    g = nx.DiGraph() if directed else nx.Graph()
    for l, (a, b, st) in links.items():
        c = costs[l]
        for u, v, ok in ((a, b, not directed or st in (0, 512)), (b, a, not directed or st in (0, 1024))):
            if ok and a != b and (not g.has_edge(u, v) or g[u][v]["weight"] > c):
                g.add_edge(u, v, weight=c)
    return {s: nx.single_source_dijkstra_path_length(g, s) for s in set(sources) if s in g}


def run(k, d, label, modes=(0, 1, 2), exact=True):
    k.SetGISFormat(0)
    links, xy = topology(k)
    costs = link_costs(k, links)
    # Mode 1: cul-de-sacs are forced twice, so the matching alone decides.
    deg = {}
    for a, b, _ in links.values():
        deg[a] = deg.get(a, 0) + 1
        deg[b] = deg.get(b, 0) + 1
    odd = sorted(v for v, n in deg.items() if n % 2)
    sp = shortest(k, links, costs, False, odd)
    opt1, top1 = min_matching_cost(odd, lambda a, b: sp[a][b], exact)
    # Mode 0: air distances between the odd nodes of the whole cover set.
    air = lambda a, b: math.hypot(xy[a][0] - xy[b][0], xy[a][1] - xy[b][1])
    opt0, top0 = min_matching_cost(odd, air) if 0 in modes else (0.0, 0.0)
    # Mode 2: deficit nodes to surplus nodes, each as often as it is unbalanced.
    surplus = {}
    for a, b, st in links.values():
        for u, v, ok in ((a, b, st in (0, 512)), (b, a, st in (0, 1024))):
            if ok:
                surplus[u] = surplus.get(u, 0) + 1
                surplus[v] = surplus.get(v, 0) - 1
    need_out = [v for v in sorted(surplus) for _ in range(max(0, -surplus[v]))]
    need_in = [v for v in sorted(surplus) for _ in range(max(0, surplus[v]))]
    dsp = shortest(k, links, costs, True, need_out)
    reachable = all(b in dsp.get(a, {}) for a in set(need_out) for b in set(need_in))

    # The library's mode 0 uses the network's distance, the oracle planar km.
    got0 = check_mode(k, d, label, 0, links, xy, costs, air) if 0 in modes else None
    got1 = check_mode(k, d, label, 1, links, xy, costs, lambda a, b: sp[a][b]) if 1 in modes else None
    npairs = len(odd) // 2
    if got0 is not None:
        expect(opt0 - 1e-6 * max(1, opt0) <= got0 <= opt0 + npairs * top0 / 10000 + 1e-6 * max(1, opt0),
               "%s mode 0: %g, optimum %g" % (label, got0, opt0))
    if got1 is not None:
        if exact:
            expect(opt1 - 1e-4 * max(1, opt1) <= got1 <= opt1 + npairs * top1 / 10000 + 1e-4 * max(1, opt1),
                   "%s mode 1: %g, optimum %g" % (label, got1, opt1))
            print("%s: %d odd nodes, mode 1 added %.6g, optimum %.6g" % (label, len(odd), got1, opt1))
        else:
            lower, upper = opt1
            expect(lower - 1e-4 * lower <= got1 <= upper + npairs * top1 / 10000 + 1e-4 * upper,
                   "%s mode 1: %g outside [%g, %g]" % (label, got1, lower, upper))
            print("%s: %d odd nodes, mode 1 added %.6g; optimum between %.6g (cycle cover) and %.6g "
                  "(sparse matching): gap to the upper bound %.3g%%"
                  % (label, len(odd), got1, lower, upper, 100 * (got1 - upper) / upper))
    # Open walks between two given nodes: valid, and never cheaper than the
    # best pairing of the odd nodes with the two ends toggled.
    if exact and 1 in modes:
        s0, e0 = random.Random(len(links)).sample(sorted(deg), 2)
        t = sorted(set(odd) ^ {s0, e0})
        sp_t = shortest(k, links, costs, False, t)
        opt_t = min_matching_cost(t, lambda a, b: sp_t[a][b])[0]
        got_t = check_mode(k, d, label + " open", 1, links, xy, costs, lambda a, b: sp[a][b], (s0, e0))
        if got_t is not None:
            expect(got_t >= opt_t - 1e-4 * max(1, opt_t), "%s open mode 1: %g below the optimum %g"
                   % (label, got_t, opt_t))
            print("%s: open walk %d -> %d, mode 1 added %.6g, optimum %.6g" % (label, s0, e0, got_t, opt_t))
    if reachable:
        if need_out:
            cm = np.array([[dsp[a][b] for b in need_in] for a in need_out])
            r, c = linear_sum_assignment(cm)
            opt2, top2 = float(cm[r, c].sum()), float(cm.max())
        else:
            opt2, top2 = 0.0, 0.0
        got2 = check_mode(k, d, label, 2, links, xy, costs, lambda a, b: dsp[a][b]) if 2 in modes else None
        if got2 is not None:
            print("%s: %d unbalanced, mode 2 added %.6g, optimum %.6g" % (label, len(need_out), got2, opt2))
            expect(opt2 - 1e-4 * max(1, opt2) <= got2 <= opt2 + len(need_out) * top2 / 10000 + 1e-4 * max(1, opt2),
                   "%s mode 2: %g, optimum %g" % (label, got2, opt2))
    else:
        for l in links:
            k.SetLinkResult(l, 1.0)
        got = k.CPP(2, 1.0, 0, 0, b"", os.path.join(d, "cpp2").encode())
        print("%s: mode 2 without a route between two unbalanced nodes: %g" % (label, got))
        expect(got == -53, "%s mode 2 with a deficit node that cannot reach a surplus node: %g" % (label, got))


def walk_as_network(k, d, label, mode):
    """The layer and its one-way text, built and loaded as a network of their
    own, give an Euler tour over every record from node 1."""
    w = os.path.join(d, "walk%d" % mode)
    os.makedirs(w, exist_ok=True)
    for ext in (".mif", ".mid", ".txt"):
        shutil.copy(os.path.join(d, "cpp%d%s" % (mode, ext)), w)
    k.NWUnLoad()
    k.SetDirectory((w + "/").encode())
    expect(k.NWCreateMIF(("cpp%d" % mode).encode(), 0) == 0, "%s walk %d: NWCreateMIF" % (label, mode))
    expect(k.NWLoad(b"") == 0, "%s walk %d: NWLoad" % (label, mode))
    expect(k.AttributeCreate(("cpp%d.txt" % mode).encode()) == 0, "%s walk %d: AttributeCreate" % (label, mode))
    expect(k.AttributeLoad(1) == 0, "%s walk %d: AttributeLoad" % (label, mode))
    m = k.EulerRoute(1)
    expect(m == k.LinkMax() + 1 and k.RouteGetNode(m) == 1,
           "%s walk %d: Euler tour of %d nodes over %d links" % (label, mode, m, k.LinkMax()))
    k.NWUnLoad()


def write_mif(path, lines):
    with open(path + ".mif", "w") as f:
        f.write('Version 300\nCharset "WindowsLatin1"\nDelimiter ","\nColumns 1\n  id Integer\nData\n\n')
        for pts in lines:
            if len(pts) == 2:
                f.write("Line %.10g %.10g %.10g %.10g\n" % (pts[0] + pts[1]))
            else:
                f.write("Pline %d\n" % len(pts) + "".join("%g %g\n" % p for p in pts))
    with open(path + ".mid", "w") as f:
        f.write("".join("%d\n" % (i + 1) for i in range(len(lines))))


def random_network(k, rng, out_dir, name, n_points, extra, one_way, strong):
    """A random tree plus extra links: connected, with cul-de-sacs and parallels."""
    d = os.path.join(out_dir, name)
    os.makedirs(d, exist_ok=True)
    pts = list({(rng.randrange(0, 80), rng.randrange(0, 80)) for _ in range(n_points)})
    lines = []
    for i in range(1, len(pts)):
        lines.append([pts[rng.randrange(0, i)], pts[i]])
    for _ in range(extra):
        a, b = rng.sample(pts, 2)
        lines.append([a, (a[0] + 0.5, b[1] + 0.3), b] if rng.random() < 0.2 else [a, b])
    write_mif(os.path.join(d, "net"), lines)
    k.SetDirectory((d + "/").encode())
    k.SetCoord(1)  # XYKm
    k.SetUnit(0)
    k.SetTurnMode(0)
    assert k.NWCreateMIF(b"net", 0) == 0, "NWCreateMIF"
    assert k.NWLoad(b"") == 0, "NWLoad"
    k.SetShortest()
    arcs = {}
    for l in range(1, k.LinkMax() + 1):
        a, b = k.Link2FromNode(l), k.Link2ToNode(l)
        arcs[(l, 0)], arcs[(l, 1)] = (a, b), (b, a)
    for l in range(1, k.LinkMax() + 1):
        if rng.random() >= one_way:
            continue
        back = rng.random() < 0.5
        if strong:
            # Keep every node reachable from every other.
            g = nx.MultiDiGraph()
            g.add_edges_from(v for key, v in arcs.items() if key != (l, 0 if back else 1))
            if not nx.is_strongly_connected(g):
                continue
            del arcs[(l, 0 if back else 1)]
        k.CloseLink(l, 1024 if back else 512)
    return d


def monaco(k, data_dir, out_dir):
    """The largest connected part of the Monaco roads, links drawn straight
    between their end nodes (the postman refuses a network of several parts)."""
    d = os.path.join(out_dir, "monaco")
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    for ext in (".shp", ".shx", ".dbf", ".prj", ".cpg"):
        shutil.copy(os.path.join(data_dir, "shp", "monaco_links" + ext), d)
    k.SetDirectory((d + "/").encode())
    k.SetCoord(10)
    k.SetUnit(0)
    k.SetTurnMode(0)
    assert k.NWCreateSHP(b"monaco_links", 0, b"") == 0, "NWCreateSHP"
    assert k.NWLoad(b"") == 0, "NWLoad"
    links, xy = topology(k)
    g = nx.MultiGraph()
    for l, (a, b, _) in links.items():
        if k.GetLinkDist(l) > 0:
            g.add_edge(a, b, key=l)
    main = max(nx.connected_components(g), key=len)
    lines = [[xy[a], xy[b]] for a, b, l in g.edges(keys=True) if a in main and a != b]
    k.NWUnLoad()
    write_mif(os.path.join(d, "main"), lines)
    assert k.NWCreateMIF(b"main", 0) == 0, "NWCreateMIF"
    assert k.NWLoad(b"") == 0, "NWLoad"
    k.SetShortest()
    return d


def main(lib_path, data_dir, out_dir):
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    if not shutil.which("ogr2ogr"):
        print("SKIPPED: no ogr2ogr")
        return 77
    k = library(lib_path)
    rng = random.Random(2301)
    for i in range(6):
        d = random_network(k, rng, out_dir, "random%d" % i, 40 + 25 * i, 10 + 12 * i + (40 if i >= 2 else 0),
                           0.0 if i < 2 else 0.3, i < 5)
        run(k, d, "random %d" % i)
        for mode in (1, 2) if i < 5 else (1,):
            walk_as_network(k, d, "random %d" % i, mode)
    d = monaco(k, data_dir, out_dir)
    run(k, d, "monaco", modes=(1, 2), exact=os.environ.get("KORVO_EXACT_MONACO") == "1")
    k.NWUnLoad()
    print("%d checks, %d mismatches" % (CHECKS[0], len(FAILURES)))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        print(__doc__)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
