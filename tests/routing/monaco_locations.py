#!/usr/bin/env python3
"""Routes between positions inside links on the real Monaco roads, against a
split-graph Dijkstra (networkx) built from the raw OSM tags.

The positions come from snapping random coordinates (Coordinate2Location).
Node mode: RouteDyn, RouteDyn_Approach for every approach pair and
GetLinkCostDyn of the end position after the route. Turn mode (no turn
restrictions, no U-turns): RouteDyn against a Dijkstra on the line graph, and
GetLinkCostDyn2 of the end position.

Usage: monaco_locations.py <libkorvo.so> <data/roads-monaco> <output dir>
"""
import ctypes
import os
import random
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import monaco_fastest as mf  # noqa: E402

APPROACHES = (0, 512, 1024)
INF = float("inf")


def library(path):
    k = mf.library(path)
    d, i, pd, pi = ctypes.c_double, ctypes.c_int32, ctypes.POINTER(ctypes.c_double), ctypes.POINTER(ctypes.c_int32)
    k.RouteDyn.restype = k.RouteDyn_Approach.restype = k.GetLinkCostDyn.restype = k.GetLinkCostDyn2.restype = d
    k.RouteDyn.argtypes = [i, i, d, d, pi, pi, pi, pd]
    k.RouteDyn_Approach.argtypes = [i, i, d, d, i, i, pi, pi, pi, pd]
    k.GetLinkCostDyn.argtypes = [i, d]
    k.GetLinkCostDyn2.argtypes = [i, d, pd, i]
    k.Coordinate2Location.argtypes = [d, d, pi, pd, pi, pd, pd, pd]
    return k


def prepare(k, out_dir, data_dir, turn_mode):
    k.SetDirectory((out_dir + "/").encode())
    k.SetCoord(10)
    k.SetUnit(0)
    k.SetTurnMode(1 if turn_mode else 0)
    assert k.NWLoad(b"") == 0, "NWLoad"
    assert k.AttributeCreate2(os.path.join(out_dir, "attr.dbf").encode(), b"ATTR", 0) == 0
    k.SetMode(1)
    for cls, speed in mf.CLASS_SPEED.items():
        k.SetSpeed(cls, float(speed))
    assert k.AttributeLoad(1) == 0, "AttributeLoad"
    assert k.ReadSpeed(os.path.join(out_dir, "attr.dbf").encode(), b"MAXSPEED", 0) == 0
    k.SetFastest()
    if turn_mode:
        k.SetUTurnAllowed(0)


def snap_positions(k, ref, rng, count):
    xs = [p[0] for p, q, *_ in ref] + [q[0] for p, q, *_ in ref]
    ys = [p[1] for p, q, *_ in ref] + [q[1] for p, q, *_ in ref]
    link, side = ctypes.c_int32(), ctypes.c_int32()
    pos, dist, sx, sy = ctypes.c_double(), ctypes.c_double(), ctypes.c_double(), ctypes.c_double()
    out = []
    while len(out) < count:
        x, y = rng.uniform(min(xs), max(xs)), rng.uniform(min(ys), max(ys))
        if k.Coordinate2Location(x, y, ctypes.byref(link), ctypes.byref(pos), ctypes.byref(side),
                                 ctypes.byref(dist), ctypes.byref(sx), ctypes.byref(sy)) != 0:
            continue
        p, q = ref[link.value - 1][0], ref[link.value - 1][1]
        if 0 < pos.value < 1 and p != q:  # loops are left to the unit tests
            out.append((link.value, pos.value))
    return out


def usable(ref, a, b, sa, ea):
    _, _, _, _, af, ab = ref[a - 1]
    _, _, _, _, bf, bb = ref[b - 1]
    return (af and sa != 1024, ab and sa != 512, bf and ea != 1024, bb and ea != 512)


def node_oracle(nx, g, ends, ref, a, s, b, e, sa, ea, cache):
    fwd, bwd, arr_f, arr_b = usable(ref, a, b, sa, ea)
    ca, cb = ref[a - 1][2], ref[b - 1][2]
    (af, at), (bf, bt) = ends[a], ends[b]
    for v in (af, at):
        if v not in cache:
            cache[v] = nx.single_source_dijkstra_path_length(g, v, weight="w")
    best = INF
    seeds = ([(at, (1 - s) * ca)] if fwd else []) + ([(af, s * ca)] if bwd else [])
    for v, c in seeds:
        d = cache[v]
        if arr_f and bf in d:
            best = min(best, c + d[bf] + e * cb)
        if arr_b and bt in d:
            best = min(best, c + d[bt] + (1 - e) * cb)
    if a == b and ((e >= s and fwd and arr_f) or (e <= s and bwd and arr_b)):
        best = min(best, abs(e - s) * ca)
    return -33.0 if best == INF else best


def line_graph(nx, ref, ends):
    """States (link, True) entered at the from-node, (link, False) at the to-node; no U-turns."""
    leaving = {}
    for l, (p, q, minutes, km, fwd, bwd) in enumerate(ref, start=1):
        f, t = ends[l]
        if fwd:
            leaving.setdefault(f, []).append((l, True))
        if bwd:
            leaving.setdefault(t, []).append((l, False))
    lg = nx.DiGraph()
    for l in range(1, len(ref) + 1):
        f, t = ends[l]
        for state, exit_node in (((l, True), t), ((l, False), f)):
            for nxt in leaving.get(exit_node, []):
                if nxt[0] != l:
                    lg.add_edge(state, nxt, w=ref[nxt[0] - 1][2])
    return lg, leaving


def turn_oracle(nx, lg, leaving, ends, ref, a, s, b, e):
    fwd, bwd, arr_f, arr_b = usable(ref, a, b, 0, 0)
    ca, cb = ref[a - 1][2], ref[b - 1][2]
    af, at = ends[a]
    lg.add_node("S")
    if fwd:
        for nxt in leaving.get(at, []):
            if nxt[0] != a:
                lg.add_edge("S", nxt, w=(1 - s) * ca + ref[nxt[0] - 1][2])
    if bwd:
        for nxt in leaving.get(af, []):
            if nxt[0] != a:
                lg.add_edge("S", nxt, w=s * ca + ref[nxt[0] - 1][2])
    d = nx.single_source_dijkstra_path_length(lg, "S", weight="w")
    lg.remove_node("S")
    best = INF
    if arr_f and (b, True) in d:
        best = min(best, d[(b, True)] - (1 - e) * cb)
    if arr_b and (b, False) in d:
        best = min(best, d[(b, False)] - e * cb)
    if a == b and ((e >= s and fwd and arr_f) or (e <= s and bwd and arr_b)):
        best = min(best, abs(e - s) * ca)
    return -33.0 if best == INF else best


def main(lib_path, data_dir, out_dir):
    try:
        import networkx as nx
    except ImportError:
        print("SKIPPED: python3-networkx is not installed")
        return 77
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    for ext in (".shp", ".shx", ".dbf", ".prj", ".cpg"):
        shutil.copy(os.path.join(data_dir, "shp", "monaco_links" + ext), out_dir)
    mf.prepare_attributes(os.path.join(out_dir, "monaco_links.dbf"), os.path.join(out_dir, "attr.dbf"))
    k = library(lib_path)
    k.SetDirectory((out_dir + "/").encode())
    k.SetCoord(10)
    k.SetUnit(0)
    assert k.NWCreateSHP(b"monaco_links", 0, b"") == 0, "NWCreateSHP"
    prepare(k, out_dir, data_dir, False)

    ref = mf.oracle_links(data_dir)
    ends = {l: (k.Link2FromNode(l), k.Link2ToNode(l)) for l in range(1, len(ref) + 1)}
    g = nx.DiGraph()
    g.add_nodes_from(range(1, k.NodeMax() + 1))
    for l, (p, q, minutes, km, fwd, bwd) in enumerate(ref, start=1):
        u, v = ends[l]
        for x, y, ok in ((u, v, fwd), (v, u, bwd)):
            if ok and x != y and (not g.has_edge(x, y) or g[x][y]["w"] > minutes):
                g.add_edge(x, y, w=minutes)

    rng = random.Random(1717)
    positions = snap_positions(k, ref, rng, 300)
    failures = []
    ss, es, cnt, ex = ctypes.c_int32(), ctypes.c_int32(), ctypes.c_int32(), ctypes.c_double()
    outs = (ctypes.byref(ss), ctypes.byref(es), ctypes.byref(cnt), ctypes.byref(ex))
    cache = {}
    routes = reached = 0
    for i in range(150):
        (a, s), (b, e) = positions[2 * i], positions[2 * i + 1]
        if i % 10 == 0:
            b, e = a, rng.uniform(0.01, 0.99)  # some routes on their start link
        pairs = [(sa, ea) for sa in APPROACHES for ea in APPROACHES] if i % 3 == 0 else [(0, 0)]
        for sa, ea in pairs:
            want = node_oracle(nx, g, ends, ref, a, s, b, e, sa, ea, cache)
            got = k.RouteDyn_Approach(a, b, s, e, sa, ea, *outs)
            routes += 1
            reached += want >= 0
            mf.expect(abs(got - want) <= 1e-4 * max(1.0, abs(want)),
                      "node mode %d@%.4f -> %d@%.4f (%d/%d): %r vs %r" % (a, s, b, e, sa, ea, got, want), failures)
            if sa == 0 and ea == 0:
                plain = k.RouteDyn(a, b, s, e, *outs)
                mf.expect(abs(plain - got) <= 1e-9 * max(1.0, abs(got)), "RouteDyn %d -> %d" % (a, b), failures)
                if want >= 0:
                    after = k.GetLinkCostDyn(b, e)
                    mf.expect(abs(after - want) <= 1e-4 * max(1.0, want),
                              "GetLinkCostDyn after %d -> %d: %r vs %r" % (a, b, after, want), failures)
    k.NWUnLoad()

    prepare(k, out_dir, data_dir, True)
    lg, leaving = line_graph(nx, ref, ends)
    turn_routes = 0
    for i in range(60):
        (a, s), (b, e) = positions[2 * i], positions[2 * i + 1]
        if i % 10 == 0:
            b, e = a, rng.uniform(0.01, 0.99)
        want = turn_oracle(nx, lg, leaving, ends, ref, a, s, b, e)
        got = k.RouteDyn(a, b, s, e, *outs)
        turn_routes += 1
        mf.expect(abs(got - want) <= 1e-4 * max(1.0, abs(want)),
                  "turn mode %d@%.4f -> %d@%.4f: %r vs %r" % (a, s, b, e, got, want), failures)
        if want >= 0 and a != b:
            x = ctypes.c_double()
            after = k.GetLinkCostDyn2(b, e, ctypes.byref(x), 0)
            mf.expect(abs(after - want) <= 1e-4 * max(1.0, want),
                      "GetLinkCostDyn2 after %d -> %d: %r vs %r" % (a, b, after, want), failures)
    k.NWUnLoad()
    k.SetTurnMode(0)
    print("%d node-mode routes (%d reachable), %d turn-mode routes, %d mismatches"
          % (routes, reached, turn_routes, len(failures)))
    if reached < routes // 3:
        failures.append("too few reachable pairs to mean anything")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        print(__doc__)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
