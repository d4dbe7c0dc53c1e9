#!/usr/bin/env python3
"""Isocost exports against SciPy's Dijkstra, through the library as a host
script calls it (ctypes).

Random networks (one-way and closed links, parallel links, random times),
in node and turn mode, and the real Monaco roads prepared for fastest
routes: every node cost of IsoCost with and without a limit, link costs
under a limit, IsoCostMulti costs and centres against dijkstra(indices,
min_only=True), the sorted node list of IsoCostNodeListN, NearestNode, and
IsoCostSave into a copy of the real link table and a node table, read back
by GDAL's ogrinfo and compared byte by byte outside the result cells; and
starts inside links (IsoCostDyn): node costs and costs to positions against
the graph with the start link split at the start, and the sorted location
list of IsoCostDynLocationListN.

Usage: isocost_oracle.py <libkorvo.so> <data/roads-monaco> <output dir>
"""
import ctypes
import os
import random
import shutil
import struct
import subprocess
import sys

try:
    import numpy as np
    from scipy.sparse import csr_matrix
    from scipy.sparse.csgraph import dijkstra
except ImportError:
    print("SKIPPED: this python3 has no SciPy")
    sys.exit(77)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "routing"))
import monaco_fastest as mf  # noqa: E402  (the user's attribute preparation)

UNREACHED = float(np.float32(1.0e38))
FAILURES = []
CHECKS = [0]


def expect(cond, what):
    CHECKS[0] += 1
    if not cond:
        FAILURES.append(what)
        if len(FAILURES) <= 25:
            print("MISMATCH:", what)


def close(a, b):
    return abs(a - b) <= 2e-5 * max(1.0, abs(b))


def library(path):
    k = ctypes.CDLL(path)
    for name in ("GetNodeCost", "GetLinkCost", "GetLinkTime", "GetLinkDist", "ResultGetNode", "ResultGetLink"):
        getattr(k, name).restype = ctypes.c_double
        getattr(k, name).argtypes = [ctypes.c_int32]
    k.IsoCost.argtypes = [ctypes.c_int32, ctypes.c_double]
    k.IsoCostMulti.argtypes = [ctypes.c_int32, ctypes.c_double]
    k.IsoCostNodeListN.argtypes = [ctypes.c_int32, ctypes.c_int32, ctypes.c_int32, ctypes.c_double]
    k.IsoCostSave.argtypes = [ctypes.c_int16] * 3
    k.SetLinkTime.argtypes = [ctypes.c_int32, ctypes.c_double]
    k.SetSpeed.argtypes = [ctypes.c_int32, ctypes.c_double]
    k.IsoCostDyn.argtypes = [ctypes.c_int32, ctypes.c_double, ctypes.c_double]
    k.GetLinkCostDyn.argtypes = [ctypes.c_int32, ctypes.c_double]
    k.GetLinkCostDyn.restype = ctypes.c_double
    k.LocationListSet.argtypes = [ctypes.c_int32, ctypes.c_int32, ctypes.c_double]
    k.IsoCostDynLocationListN.argtypes = [ctypes.c_int32, ctypes.c_double, ctypes.c_int32, ctypes.c_int32,
                                          ctypes.c_double]
    return k


# ---- the oracle graph, from the loaded network's topology --------------------------

def oracle_graph(k):
    nodes, links = k.NodeMax(), k.LinkMax()
    best = {}
    ends = [(0, 0)]
    for l in range(1, links + 1):
        a, b = k.Link2FromNode(l), k.Link2ToNode(l)
        ends.append((a, b))
        if a == 0 or a == b:
            continue
        t, status = k.GetLinkTime(l), k.GetOpenStatus(l)
        for u, v, ok in ((a, b, status in (0, 512)), (b, a, status in (0, 1024))):
            if ok and best.get((u, v), float("inf")) > t:
                best[(u, v)] = t
    rows = [u for u, _ in best] or [0]
    cols = [v for _, v in best] or [0]
    data = list(best.values()) or [0.0]
    g = csr_matrix((np.array(data, dtype=np.float64), (rows, cols)), shape=(nodes + 1, nodes + 1))
    return g, ends


def library_costs(k, nodes):
    return [k.GetNodeCost(v) for v in range(nodes + 1)]


def check_costs(k, want, nodes, what, limit=0.0):
    got = library_costs(k, nodes)
    for v in range(1, nodes + 1):
        w = want[v]
        if np.isinf(w) or (limit > 0 and w > limit * (1 + 1e-6)):
            expect(got[v] == UNREACHED, "%s: node %d unreached (%r), library %r" % (what, v, w, got[v]))
        elif limit > 0 and w > limit * (1 - 1e-6):
            continue  # at the limit: float rounding decides
        else:
            expect(close(got[v], w), "%s: node %d %r vs %r" % (what, v, got[v], w))
    return got


def link_cost_rule(a, b):
    if a != UNREACHED and b != UNREACHED:
        return max(a, b)
    m = min(a, b)
    return 0.0 if m == UNREACHED else m


def run_checks(k, rng, label, turn, n_centres=6):
    nodes = k.NodeMax()
    g, ends = oracle_graph(k)
    print("%s: %d nodes, %d links, %d directed pairs" % (label, nodes, k.LinkMax(), g.nnz))
    sources = rng.sample(range(1, nodes + 1), 4)
    for s in sources:
        dist = dijkstra(g, indices=s)
        expect(k.IsoCost(s, 0.0) == 0, "%s IsoCost(%d)" % (label, s))
        check_costs(k, dist, nodes, "%s IsoCost(%d)" % (label, s))
        finite = sorted(d for d in dist[1:] if np.isfinite(d) and d > 0)
        if not finite:
            continue
        limit = finite[len(finite) // 2]
        expect(k.IsoCost(s, limit) == 0, "%s IsoCost(%d, %g)" % (label, s, limit))
        got = check_costs(k, dist, nodes, "%s IsoCost(%d, %g)" % (label, s, limit), limit)
        if not turn:
            # Links partly inside the limit carry the cost of their reached end.
            for l in range(1, len(ends)):
                a, b = ends[l]
                if a == 0:
                    continue
                expect(close(k.GetLinkCost(l), link_cost_rule(got[a], got[b])),
                       "%s link %d under limit" % (label, l))

        # The sorted node list: stop after `wanted` listed nodes, cut at the limit.
        entries = rng.sample([v for v in range(1, nodes + 1) if v != s], min(30, nodes - 1))
        entries.append(entries[3])  # listed twice: one target, two entries
        for i, v in enumerate(entries, start=1):
            k.NodeListSet(i, v)
        wanted = 10
        distinct = sorted(set(entries), key=lambda v: dist[v])
        settled = {v for v in distinct[:wanted] if np.isfinite(dist[v]) and dist[v] <= limit}
        reached = sorted(dist[v] for v in entries if v in settled)
        m = k.IsoCostNodeListN(s, len(entries), wanted, limit)
        expect(m == min(wanted, len(reached)), "%s IsoCostNodeListN count %d vs %d" % (label, m, min(wanted, len(reached))))
        for pos in range(1, max(m, 0) + 1):
            e = k.NodeListGetNewPos(pos)
            expect(1 <= e <= len(entries) and k.NodeListGetOldPos(e) == pos, "%s NewPos/OldPos %d" % (label, pos))
            expect(close(k.GetNodeCost(entries[e - 1]), reached[pos - 1]), "%s sorted position %d" % (label, pos))

        # NearestNode: the list position of the cheapest listed node (the source not listed).
        few = entries[:8]
        for i, v in enumerate(few, start=1):
            k.NodeListSet(i, v)
        reach = [v for v in few if np.isfinite(dist[v])]
        want = 0
        if reach:
            best = min(dist[v] for v in reach)
            want = [i for i, v in enumerate(few, start=1) if np.isfinite(dist[v]) and close(dist[v], best)]
        got_pos = k.NearestNode(s, len(few))
        expect(got_pos in want if want else got_pos == 0, "%s NearestNode %r vs %r" % (label, got_pos, want))

    check_positions(k, rng, label, g, ends)

    # Many centres: costs from min_only, centres checked against each centre's own costs.
    centres = rng.sample(range(1, nodes + 1), n_centres)
    for i, c in enumerate(centres, start=1):
        k.NodeListSet(i, c)
    expect(k.IsoCostMulti(len(centres), 0.0) == 0, "%s IsoCostMulti" % label)
    best, _, _ = dijkstra(g, indices=centres, min_only=True, return_predecessors=True)
    each = dijkstra(g, indices=centres)
    got = check_costs(k, best, nodes, "%s IsoCostMulti" % label)
    for v in range(1, nodes + 1):
        idx = int(k.ResultGetNode(v))
        if v in centres:
            expect(idx == centres.index(v) + 1, "%s centre %d of itself" % (label, v))
        elif not np.isfinite(best[v]):
            expect(idx == 0, "%s unreached node %d has centre %d" % (label, v, idx))
        else:
            expect(1 <= idx <= len(centres) and close(each[idx - 1][v], best[v]),
                   "%s node %d centre %d" % (label, v, idx))
    if not turn:
        for l in range(1, len(ends)):
            if ends[l][0]:
                expect(k.ResultGetLink(l) == k.ResultGetNode(ends[l][0]), "%s LinkSource %d" % (label, l))
    return got


def position_ways(k, link):
    """May a position on the link be left towards its from-node / to-node?"""
    status = k.GetOpenStatus(link)
    return status in (0, 1024), status in (0, 512)


def costs_from_position(k, g, ends, link, f):
    """Every node's cost from fraction f of the link: the link split there."""
    a, b = ends[link]
    t = k.GetLinkTime(link)
    back, fwd = position_ways(k, link)
    best = np.full(g.shape[0], np.inf)
    if back:
        best = np.minimum(best, f * t + dijkstra(g, indices=a))
    if fwd:
        best = np.minimum(best, (1 - f) * t + dijkstra(g, indices=b))
    return best


def cost_to_position(k, ends, dist, start, f, link, p):
    """Cost from the start position to fraction p of a link, over the nodes or along the start link."""
    a, b = ends[link]
    t = k.GetLinkTime(link)
    into_from_end, into_to_end = k.GetOpenStatus(link) in (0, 512), k.GetOpenStatus(link) in (0, 1024)
    best = np.inf
    if into_from_end:
        best = min(best, dist[a] + p * t)
    if into_to_end:
        best = min(best, dist[b] + (1 - p) * t)
    if link == start:
        back, fwd = position_ways(k, link)
        if p >= f and fwd:
            best = min(best, (p - f) * t)
        if p <= f and back:
            best = min(best, (f - p) * t)
    return best


def check_positions(k, rng, label, g, ends):
    nodes = k.NodeMax()
    links = [l for l in range(1, len(ends)) if ends[l][0] and ends[l][0] != ends[l][1]
             and k.GetOpenStatus(l) != 1536 and k.GetLinkDist(l) > 0]
    for _ in range(3):
        start = rng.choice(links)
        f = rng.uniform(0.05, 0.95)
        dist = costs_from_position(k, g, ends, start, f)
        expect(k.IsoCostDyn(start, f, 0.0) == 0, "%s IsoCostDyn(%d, %g)" % (label, start, f))
        check_costs(k, dist, nodes, "%s IsoCostDyn(%d, %.3f)" % (label, start, f))
        targets = [(rng.choice(links), rng.uniform(0.01, 0.99)) for _ in range(40)]
        targets.append((start, min(0.99, f + 0.02)))
        targets.append((start, max(0.01, f - 0.02)))
        want = [cost_to_position(k, ends, dist, start, f, l, p) for l, p in targets]
        for (l, p), w in zip(targets, want):
            got = k.GetLinkCostDyn(l, p)
            if np.isfinite(w):
                expect(close(got, w), "%s cost to (%d, %.3f) from (%d, %.3f): %r vs %r" % (label, l, p, start, f, got, w))
            else:
                expect(got >= UNREACHED * 0.99, "%s (%d, %.3f) unreachable, got %r" % (label, l, p, got))
        # The location list sorted by cost.
        for i, (l, p) in enumerate(targets, start=1):
            expect(k.LocationListSet(i, l, p) == 0, "%s LocationListSet %d" % (label, i))
        m = k.IsoCostDynLocationListN(start, f, len(targets), 0, 0.0)
        reached = sorted(w for w in want if np.isfinite(w))
        expect(m == len(reached), "%s IsoCostDynLocationListN count %d vs %d" % (label, m, len(reached)))
        for pos in range(1, max(m, 0) + 1):
            e = k.LocationListGetNewPos(pos)
            ok = 1 <= e <= len(targets) and k.LocationListGetOldPos(e) == pos
            expect(ok, "%s location NewPos/OldPos %d" % (label, pos))
            if ok:
                expect(close(want[e - 1], reached[pos - 1]),
                       "%s sorted location %d: entry %d cost %r vs %r" % (label, pos, e, want[e - 1], reached[pos - 1]))


# ---- random networks -------------------------------------------------------------

def write_mif(path, lines):
    with open(path + ".mif", "w") as f:
        f.write('Version 300\nCharset "WindowsLatin1"\nDelimiter ","\nColumns 1\n  id Integer\nData\n\n')
        for pts in lines:
            if len(pts) == 2:
                f.write("Line %g %g %g %g\n" % (pts[0] + pts[1]))
            else:
                f.write("Pline %d\n" % len(pts) + "".join("%g %g\n" % p for p in pts))
    with open(path + ".mid", "w") as f:
        f.write("".join("%d\n" % (i + 1) for i in range(len(lines))))


def random_lines(rng, n_points, n_lines):
    pts = list({(rng.randrange(0, 60), rng.randrange(0, 60)) for _ in range(n_points)})
    lines = []
    for _ in range(n_lines):
        a, b = rng.sample(pts, 2)
        if rng.random() < 0.2:  # a bend: parallel links differ in length
            lines.append([a, (a[0] + 0.5, b[1] + 0.3), b])
        else:
            lines.append([a, b])
    # A few parallel copies.
    for _ in range(n_lines // 20):
        a, b = rng.choice(lines)[0], rng.choice(lines)[-1]
        if a != b:
            lines.append([a, (a[0] + 0.25, a[1] + 0.75), b])
    return lines


def random_network(k, rng, out_dir, name, turn):
    d = os.path.join(out_dir, name)
    os.makedirs(d, exist_ok=True)
    write_mif(os.path.join(d, "net"), random_lines(rng, 150, 260))
    k.SetDirectory((d + "/").encode())
    k.SetCoord(1)  # XYKm
    k.SetUnit(0)
    k.SetTurnMode(1 if turn else 0)
    assert k.NWCreateMIF(b"net", 0) == 0, "NWCreateMIF"
    assert k.NWLoad(b"") == 0, "NWLoad"
    for l in range(1, k.LinkMax() + 1):
        k.SetLinkTime(l, rng.uniform(0.1, 5.0))
        r = rng.random()
        if r < 0.1:
            k.CloseLink(l, 512)
        elif r < 0.2:
            k.CloseLink(l, 1024)
        elif r < 0.25:
            k.CloseLink(l, 1536)
    k.SetFastest()


# ---- Monaco and the result tables ------------------------------------------------

def read_header(b):
    count, hl, rl = struct.unpack("<IHH", b[4:12])
    fields, off = [], 1
    for i in range(1, (hl - 1) // 32):
        desc = b[32 * i:32 * i + 32]
        if desc[0] == 0x0D:
            break
        fields.append((desc[:11].split(b"\0")[0].decode("ascii"), off, desc[16]))
        off += desc[16]
    return count, hl, rl, fields


def with_result_column(src, dst, records=None):
    """A copy of a real dBase table with a RESULT N(11,3) column appended, every cell -1."""
    b = open(src, "rb").read()
    count, hl, rl, fields = read_header(b)
    descs = b[32:32 * (len(fields) + 1)]
    new = struct.pack("<11sc4xBB14x", b"RESULT", b"N", 11, 3)
    nhl, nrl = hl + 32, rl + 11
    head = bytearray(b[:32])
    struct.pack_into("<IHH", head, 4, count, nhl, nrl)
    out = bytearray(head) + descs + new + b[32 * (len(fields) + 1):hl]
    for r in range(count):
        out += b[hl + rl * r:hl + rl * (r + 1)] + b"     -1.000"
    out += b"\x1a"
    open(dst, "wb").write(bytes(out))
    return nhl, nrl, nrl - 11


def node_table(path, records):
    mf.write_dbf(path, [("ID", 8, 0), ("RESULT", 11, 3), ("OTHER", 5, 0)],
                 [[i, -1.0, 42] for i in range(1, records + 1)])
    return 32 * 4 + 1, 1 + 8 + 11 + 5, 1 + 8


def ogr_results(path):
    out = subprocess.run(["ogrinfo", "-ro", "-al", "-q", path], capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    vals = []
    for line in out.stdout.splitlines():
        line = line.strip()
        if line.startswith("RESULT (Real) ="):
            vals.append(float(line.split("=", 1)[1]))
    return vals


def masked(b, hl, rl, off, count):
    b = bytearray(b)
    for r in range(count):
        p = hl + rl * r + off
        b[p:p + 11] = b"#" * 11
    return bytes(b)


def check_save(k, d, ends, got, label, unreached_on):
    nodes, links = k.NodeMax(), k.LinkMax()
    node_path, link_path = os.path.join(d, "nodes.dbf"), os.path.join(d, "links_result.dbf")
    nh = node_table(node_path, nodes)
    lh = with_result_column(os.path.join(d, "monaco_links.dbf"), link_path)
    before = (open(node_path, "rb").read(), open(link_path, "rb").read())
    k.SetResultFileNode(b"nodes.dbf")
    k.SetResultFileLink(b"links_result.dbf")
    expect(k.IsoCostSave(1, 1, 1 if unreached_on else 0) == 0, "%s IsoCostSave" % label)
    after = (open(node_path, "rb").read(), open(link_path, "rb").read())
    expect(masked(before[0], *nh, nodes) == masked(after[0], *nh, nodes), "%s node table: other bytes changed" % label)
    expect(masked(before[1], *lh, links) == masked(after[1], *lh, links), "%s link table: other bytes changed" % label)
    skip = -1.0

    def cell(v):
        if v == UNREACHED:
            return 0.0 if unreached_on else skip
        return v

    node_vals = ogr_results(node_path)
    expect(len(node_vals) == nodes, "%s ogrinfo node records %d" % (label, len(node_vals)))
    for v, val in enumerate(node_vals, start=1):
        expect(abs(val - cell(got[v])) <= 0.0011, "%s node table record %d: %r vs %r" % (label, v, val, cell(got[v])))
    link_vals = ogr_results(link_path)
    expect(len(link_vals) == links, "%s ogrinfo link records %d" % (label, len(link_vals)))
    for l, val in enumerate(link_vals, start=1):
        a, b = ends[l]
        w = UNREACHED if a == 0 else link_cost_rule(got[a], got[b])
        if a and got[a] == UNREACHED and got[b] == UNREACHED:
            w = UNREACHED
        expect(abs(val - cell(w)) <= 0.0011, "%s link table record %d: %r vs %r" % (label, l, val, cell(w)))

    # A table of the wrong size is refused and left alone.
    node_table(node_path, nodes - 1)
    short = open(node_path, "rb").read()
    expect(k.IsoCostSave(0, 1, 1) == -51, "%s short node table accepted" % label)
    expect(open(node_path, "rb").read() == short, "%s short node table changed" % label)


def monaco(k, rng, data_dir, out_dir, turn):
    d = os.path.join(out_dir, "monaco-turn" if turn else "monaco")
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    for ext in (".shp", ".shx", ".dbf", ".prj", ".cpg"):
        shutil.copy(os.path.join(data_dir, "shp", "monaco_links" + ext), d)
    attr = os.path.join(d, "attr.dbf")
    mf.prepare_attributes(os.path.join(d, "monaco_links.dbf"), attr)
    k.SetDirectory((d + "/").encode())
    k.SetCoord(10)
    k.SetUnit(0)
    k.SetTurnMode(1 if turn else 0)
    assert k.NWCreateSHP(b"monaco_links", 0, b"") == 0, "NWCreateSHP"
    assert k.NWLoad(b"") == 0, "NWLoad"
    assert k.AttributeCreate2(attr.encode(), b"ATTR", 0) == 0, "AttributeCreate2"
    k.SetMode(1)
    for cls, speed in mf.CLASS_SPEED.items():
        k.SetSpeed(cls, float(speed))
    assert k.AttributeLoad(1) == 0, "AttributeLoad"
    assert k.ReadSpeed(attr.encode(), b"MAXSPEED", 0) == 0, "ReadSpeed"
    k.SetFastest()
    label = "monaco%s" % (" turn" if turn else "")
    run_checks(k, rng, label, turn, n_centres=100)
    if not turn and shutil.which("ogrinfo"):
        g, ends = oracle_graph(k)
        s = rng.randrange(1, k.NodeMax() + 1)
        dist = dijkstra(g, indices=s)
        finite = sorted(x for x in dist[1:] if np.isfinite(x) and x > 0)
        limit = finite[len(finite) // 3]
        k.IsoCost(s, limit)
        got = library_costs(k, k.NodeMax())
        check_save(k, d, ends, got, label + " save, unreached kept", False)
        check_save(k, d, ends, got, label + " save, unreached as 0", True)
    k.NWUnLoad()


def main(lib_path, data_dir, out_dir):
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    k = library(lib_path)
    rng = random.Random(6101)
    for i in range(3):
        for turn in (False, True):
            random_network(k, rng, out_dir, "random%d%s" % (i, "t" if turn else ""), turn)
            run_checks(k, rng, "random %d%s" % (i, " turn" if turn else ""), turn)
            k.NWUnLoad()
    monaco(k, rng, data_dir, out_dir, False)
    monaco(k, rng, data_dir, out_dir, True)
    k.SetTurnMode(0)
    print("%d checks, %d mismatches" % (CHECKS[0], len(FAILURES)))
    if CHECKS[0] < 10000:
        FAILURES.append("too few checks to mean anything")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        print(__doc__)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
