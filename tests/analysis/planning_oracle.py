#!/usr/bin/env python3
"""Network centres, districts, flow assignment and road chains against
brute force and networkx, through the library as a host calls it.

Connected random networks and the largest part of the Monaco roads:
- one centre (largest cost, and length- or value-weighted total cost): the
  objective equals the cost of the returned centre, lies at or above the
  best over all nodes and no neighbour of the centre does better;
- several centres: the objective is the largest distance to the nearest
  returned centre, or the length-weighted cost of the districts;
- Assignment: per-link flows equal the flows along networkx's shortest paths;
- District: with room for all, every customer goes to its nearest centre;
  with too little, no centre exceeds its capacity and as many customers as
  there are places are served;
- Join: with no limit and no names every maximal chain of two or more links
  between nodes of valency other than 2 gets a number of its own.

Usage: planning_oracle.py <libkorvo.so> <data/roads-monaco> <output dir>
"""
import ctypes
import os
import random
import shutil
import sys

try:
    import networkx as nx
except ImportError:
    print("SKIPPED: this python3 has no networkx")
    sys.exit(77)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import postman_oracle as po  # noqa: E402  (network builders)

FAILURES = []
CHECKS = [0]


def expect(cond, what):
    CHECKS[0] += 1
    if not cond:
        FAILURES.append(what)
        if len(FAILURES) <= 25:
            print("MISMATCH:", what)


def close(a, b, rel=2e-5):
    return abs(a - b) <= rel * max(1.0, abs(a), abs(b))


def library(path):
    k = po.library(path)
    k.NetworkCenter.argtypes = [ctypes.c_int32, ctypes.c_int32, ctypes.c_double, ctypes.c_double,
                                ctypes.POINTER(ctypes.c_double)]
    k.NetworkCenter2.argtypes = [ctypes.c_int32, ctypes.c_int32, ctypes.c_double, ctypes.c_double, ctypes.c_double,
                                 ctypes.POINTER(ctypes.c_double)]
    k.Assignment.argtypes = [ctypes.c_char_p, ctypes.c_int16, ctypes.c_int16]
    k.District.argtypes = [ctypes.c_int32, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p]
    k.Join.argtypes = [ctypes.c_double, ctypes.c_char_p]
    k.ResultGetLink.restype = ctypes.c_double
    k.ResultGetLink.argtypes = [ctypes.c_int32]
    return k


def graph(k, links):
    g = nx.Graph()
    for l, (a, b, _) in links.items():
        c = k.GetLinkDist(l)
        if a != b and (not g.has_edge(a, b) or g[a][b]["weight"] > c):
            g.add_edge(a, b, weight=c, link=l)
    return g


def centre_costs(g, links, lengths, x, values=None, threshold=0.0):
    d = nx.single_source_dijkstra_path_length(g, x)
    ecc = max(d.values())
    total = 0.0
    for l, (a, b, _) in links.items():
        w = lengths[l] if values is None else values[l]
        if w > 0:
            total += max(0.0, w * (max(d[a], d[b]) - threshold))
    return ecc, total


def run_centres(k, g, links, label, rng):
    lengths = {l: k.GetLinkDist(l) for l in links}
    nodes = sorted(g.nodes)
    obj = ctypes.c_double()
    values = {l: rng.choice([0.0, 1.0, 2.5]) for l in links}
    cases = [("largest cost", 100.0, None, 0.0), ("total cost", 1.0, None, 0.0), ("weighted values", 1.0, values, 0.3)]
    for what, expo, vals, thr in cases:
        k.NodeListSet(1, 0)
        if vals is None:
            rc = k.NetworkCenter(1, 3, 1e-6, expo, ctypes.byref(obj))
        else:
            for l in links:
                k.SetLinkResult(l, vals[l])
            rc = k.NetworkCenter2(1, 3, 1e-6, expo, thr, ctypes.byref(obj))
        expect(rc == 0, "%s %s: rc %d" % (label, what, rc))
        c = k.NodeListGet(1)
        pick = 0 if expo == 100 else 1
        brute = {v: centre_costs(g, links, lengths, v, vals, thr)[pick] for v in nodes}
        best = min(brute.values())
        expect(close(obj.value, brute[c], 1e-4), "%s %s: objective %g, centre %d costs %g"
               % (label, what, obj.value, c, brute[c]))
        expect(obj.value >= best * (1 - 1e-5), "%s %s: objective %g below the best %g" % (label, what, obj.value, best))
        local = min(brute[y] for y in g.neighbors(c)) if g.degree(c) else brute[c]
        expect(brute[c] <= local * (1 + 1e-5), "%s %s: a neighbour of %d costs %g < %g" % (label, what, c, local, brute[c]))
        print("%s, one centre, %s: %.6g, best over all nodes %.6g" % (label, what, obj.value, best))
    # Several centres, total cost: each node in the district of its nearest
    # centre, a link shared by two districts counts half in each.
    n = 3
    for j in range(1, n + 1):
        k.NodeListSet(j, 0)
    rc = k.NetworkCenter(n, 2, 1e-6, 1.0, ctypes.byref(obj))
    expect(rc == 0, "%s: %d centres, total cost rc %d" % (label, n, rc))
    centres = [k.NodeListGet(j) for j in range(1, n + 1)]
    dc = {c: nx.single_source_dijkstra_path_length(g, c) for c in centres}
    home = {}
    tie = False
    for v in nodes:
        ranked = sorted(centres, key=lambda c: dc[c][v])
        tie = tie or dc[ranked[0]][v] == dc[ranked[1]][v]
        home[v] = ranked[0]
    if not tie:
        want = 0.0
        for l, (a, b, _) in links.items():
            term = lambda c: lengths[l] * max(dc[c][a], dc[c][b])
            want += term(home[a]) if home[a] == home[b] else (term(home[a]) + term(home[b])) / 2
        expect(close(obj.value, want, 1e-4), "%s: %d centres objective %g, districts give %g"
               % (label, n, obj.value, want))
    # Several centres, largest cost.
    n = 4
    for j in range(1, n + 1):
        k.NodeListSet(j, 0)
    rc = k.NetworkCenter(n, 2, 1e-6, 100.0, ctypes.byref(obj))
    expect(rc == 0, "%s: %d centres rc %d" % (label, n, rc))
    centres = [k.NodeListGet(j) for j in range(1, n + 1)]
    expect(len(set(centres)) == n, "%s: centres %s distinct" % (label, centres))
    d = nx.multi_source_dijkstra_path_length(g, centres)
    expect(close(obj.value, max(d.values()), 1e-4), "%s: %d centres objective %g, largest distance %g"
           % (label, n, obj.value, max(d.values())))


def run_assignment(k, g, links, d, label, rng):
    nodes = sorted(g.nodes)
    lines = []
    for _ in range(40):
        o = rng.choice(nodes)
        lines.append((o, rng.choice(nodes), rng.choice([1, 2, 5])))
    lines.sort(key=lambda t: t[0])
    path = os.path.join(d, "od.txt")
    with open(path, "w") as f:
        f.write("".join("%d %d %g\n" % t for t in lines))
    for grouped in (0, 1):
        got = k.Assignment(path.encode(), 0, grouped)
        expect(got == len(lines), "%s Assignment grouped=%d: %d lines" % (label, grouped, got))
        # Equal-cost routes may differ: compare the flow-weighted length, and
        # require every loaded link to lie on a shortest route of some line.
        want = sum(flow * nx.dijkstra_path_length(g, o, t) for o, t, flow in lines if o != t)
        got_links = {l: k.ResultGetLink(l) for l in links}
        total = sum(got_links[l] * k.GetLinkDist(l) for l in links)
        expect(close(total, want, 1e-5), "%s Assignment grouped=%d: flow x length %g, want %g"
               % (label, grouped, total, want))
        dist = {v: nx.single_source_dijkstra_path_length(g, v) for v in {x for o, t, _ in lines for x in (o, t)}}
        for l, v in got_links.items():
            if v == 0:
                continue
            a, b, _ = links[l]
            c = k.GetLinkDist(l)
            on = any(o != t and (close(dist[o][a] + c + dist[t][b], dist[o][t], 1e-6) or
                                 close(dist[o][b] + c + dist[t][a], dist[o][t], 1e-6))
                     for o, t, _ in lines)
            expect(on, "%s Assignment grouped=%d: link %d loaded off every shortest route" % (label, grouped, l))


def run_district(k, g, xy, d, label, rng):
    nodes = sorted(g.nodes)
    cen = rng.sample(nodes, 4)
    cus = rng.sample(nodes, 30)
    dist = {c: nx.single_source_dijkstra_path_length(g, c) for c in cen}
    with open(os.path.join(d, "cust.txt"), "w") as f:
        f.write("".join("%.10g %.10g\n" % xy[v] for v in cus))
    for caps in ([100] * 4, [3, 4, 5, 6]):
        with open(os.path.join(d, "cen.txt"), "w") as f:
            f.write("".join("%.10g %.10g %d\n" % (xy[v] + (c,)) for v, c in zip(cen, caps)))
        out = os.path.join(d, "district.txt")
        rc = k.District(0, b"cen.txt", b"cust.txt", b"district.txt")
        expect(rc == 0, "%s District rc %d" % (label, rc))
        rows = open(out).read().splitlines()
        expect(rows[0] == "ID Center Priority Cost", "%s District header %r" % (label, rows[0]))
        got = [r.split() for r in rows[1:]]
        expect(len(got) == len(cus), "%s District rows %d" % (label, len(got)))
        count = [0] * 5
        for i, (cid, centre, prio, cost) in enumerate(got):
            cid, centre, prio, cost = int(cid), int(centre), int(prio), float(cost)
            expect(cid == i + 1, "%s District row %d numbered %d" % (label, i + 1, cid))
            count[centre] += 1
            if centre:
                expect(close(cost, dist[cen[centre - 1]][cus[i]], 1e-5), "%s District customer %d cost" % (label, i + 1))
            if caps[0] == 100:
                best = min(dist[c][cus[i]] for c in cen)
                expect(prio == 1 and close(cost, best, 1e-5), "%s District customer %d: centre %d at %g, nearest %g"
                       % (label, i + 1, centre, cost, best))
        for j in range(1, 5):
            expect(count[j] <= caps[j - 1], "%s District centre %d holds %d > %d" % (label, j, count[j], caps[j - 1]))
        expect(len(cus) - count[0] == min(len(cus), sum(caps)), "%s District served %d" % (label, len(cus) - count[0]))


def run_join(k, links, label):
    rc = k.Join(0.0, b"")
    expect(rc == 0, "%s Join rc %d" % (label, rc))
    val = {l: int(k.ResultGetLink(l)) for l in links}
    deg = {}
    for a, b, _ in links.values():
        deg[a] = deg.get(a, 0) + 1
        deg[b] = deg.get(b, 0) + 1
    inc = {}
    for l, (a, b, _) in links.items():
        inc.setdefault(a, []).append(l)
        inc.setdefault(b, []).append(l)
    seen, groups = set(), set()
    for v in sorted(deg):
        if deg[v] == 2:
            continue
        for l in inc[v]:
            if l in seen:
                continue
            chain, prev, at = [l], l, (links[l][1] if links[l][0] == v else links[l][0])
            while deg[at] == 2:
                nxt = [x for x in inc[at] if x != prev]
                if not nxt or nxt[0] in chain:
                    break
                prev = nxt[0]
                chain.append(prev)
                at = links[prev][1] if links[prev][0] == at else links[prev][0]
            seen.update(chain)
            labels = {val[x] for x in chain}
            if len(chain) == 1:
                expect(labels == {0}, "%s Join: single link %d got %s" % (label, l, labels))
            else:
                expect(len(labels) == 1 and 0 not in labels and not labels & groups,
                       "%s Join: chain %s got %s" % (label, chain, labels))
                groups |= labels


def run(k, d, label, rng):
    links, xy = po.topology(k)
    g = graph(k, links)
    run_centres(k, g, links, label, rng)
    run_assignment(k, g, links, d, label, rng)
    run_district(k, g, xy, d, label, rng)
    run_join(k, links, label)


def main(lib_path, data_dir, out_dir):
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    k = library(lib_path)
    rng = random.Random(801)
    for i in range(4):
        d = po.random_network(k, rng, out_dir, "random%d" % i, 30 + 20 * i, 10 + 5 * i, 0.0, False)
        run(k, d, "random %d" % i, rng)
        k.NWUnLoad()
    d = po.monaco(k, data_dir, out_dir)
    run(k, d, "monaco", rng)
    k.NWUnLoad()
    print("%d checks, %d mismatches" % (CHECKS[0], len(FAILURES)))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        print(__doc__)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
