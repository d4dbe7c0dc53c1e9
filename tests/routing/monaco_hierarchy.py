#!/usr/bin/env python3
"""Road hierarchy on the real Monaco roads: levels from the OSM road class,
long routes with the hierarchy on against the exact search in the same run.

A pruned search may only find dearer routes (or none), never cheaper ones;
the mean excess is reported. Also checks that a hierarchy file of another
network is refused and leaves no levels, and that both checks write layers.

Usage: monaco_hierarchy.py <libkorvo.so> <data/roads-monaco> <output dir>
"""
import ctypes
import os
import random
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from monaco_fastest import read_dbf, write_dbf  # noqa: E402

LEVEL = {"primary": 1, "primary_link": 1, "secondary": 2, "secondary_link": 2,
         "tertiary": 3, "tertiary_link": 3, "unclassified": 4, "residential": 4}


def position_routes(k, pairs, route_differs, failures, turn_mode):
    """Routes between positions on links at the far ends of the node pairs:
    the hierarchy prunes them about as often as it prunes the node routes,
    never makes them cheaper, and (node mode) a position next to a node with
    the approaches that leave and enter through that node costs what the
    node route costs."""
    d, i, pi, pd = ctypes.c_double, ctypes.c_int32, ctypes.POINTER(ctypes.c_int32), ctypes.POINTER(ctypes.c_double)
    k.RouteDyn.restype = k.RouteDyn_Approach.restype = d
    k.RouteDyn.argtypes = [i, i, d, d, pi, pi, pi, pd]
    k.RouteDyn_Approach.argtypes = [i, i, d, d, i, i, pi, pi, pi, pd]
    outs = [ctypes.byref(ctypes.c_int32()), ctypes.byref(ctypes.c_int32()), ctypes.byref(ctypes.c_int32()),
            ctypes.byref(ctypes.c_double())]
    mode = "turn mode" if turn_mode else "node mode"
    rng = random.Random(7)
    differs = same_as_node = 0
    for a, b in pairs:
        # A link leaving the start node and one leaving the end node.
        la, lb = k.Node2Link(a, 1), k.Node2Link(b, 1)
        la, lb = abs(la), abs(lb)
        if la == 0 or lb == 0 or la == lb:
            continue
        s, e = rng.uniform(0.05, 0.95), rng.uniform(0.05, 0.95)
        k.SetHierarchy(0)
        exact = k.RouteDyn(la, lb, s, e, *outs)
        k.SetHierarchy(1)
        pruned = k.RouteDyn(la, lb, s, e, *outs)
        differs += pruned != exact
        if exact >= 0 and pruned >= 0 and pruned < exact * (1 - 1e-6):
            failures.append("%s RouteDyn %d -> %d: hierarchy %r cheaper than exact %r"
                            % (mode, la, lb, pruned, exact))
        if exact < 0 and pruned >= 0:
            failures.append("%s RouteDyn %d -> %d: pruned search reaches an unreachable position" % (mode, la, lb))
        if turn_mode:
            continue
        fa, fb = k.Link2FromNode(la), k.Link2FromNode(lb)
        if fa == fb:
            continue
        # Leaving only towards the from-node (1024), arriving only through
        # the end link's from-node (512): the node route between the two
        # from-nodes, plus parts of the links too small to show.
        eps = 1e-7
        node = k.Route(b"", fa, fb)
        pos = k.RouteDyn_Approach(la, lb, eps, eps, 1024, 512, *outs)
        if (node < 0) != (pos < 0) or (node >= 0 and abs(pos - node) > 1e-5 * max(1.0, node)):
            failures.append("RouteDyn_Approach %d@0 -> %d@0 with the hierarchy: %r, Route %d -> %d: %r"
                            % (la, lb, pos, fa, fb, node))
        same_as_node += 1
    print("%s: Route pruned on %d of %d pairs, RouteDyn on %d; %d positions at nodes compared"
          % (mode, route_differs, len(pairs), differs, same_as_node))
    if route_differs >= 10 and differs < route_differs // 2:
        failures.append("%s: the hierarchy prunes RouteDyn on %d pairs, Route on %d" % (mode, differs, route_differs))


def main(lib_path, data_dir, out_dir):
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    for ext in (".shp", ".shx", ".dbf", ".prj", ".cpg"):
        shutil.copy(os.path.join(data_dir, "shp", "monaco_links" + ext), out_dir)
    tags = read_dbf(os.path.join(out_dir, "monaco_links.dbf"))
    levels = [LEVEL.get(t["HIGHWAY"], 5) for t in tags]
    table = os.path.join(out_dir, "hier.dbf")
    write_dbf(table, [("HIER", 4, 0)], [[v] for v in levels])

    k = ctypes.CDLL(lib_path)
    k.Route.restype = k.NodeCoordX.restype = k.NodeCoordY.restype = ctypes.c_double
    k.Route.argtypes = [ctypes.c_char_p, ctypes.c_int32, ctypes.c_int32]
    k.NodeCoordX.argtypes = k.NodeCoordY.argtypes = [ctypes.c_int32]
    k.HierarchyLevelSet.argtypes = [ctypes.c_double] * 4
    k.SetDirectory((out_dir + "/").encode())
    k.SetCoord(10)
    k.SetUnit(0)
    k.SetGISFormat(0)
    assert k.NWCreateSHP(b"monaco_links", 0, b"") == 0
    assert k.NWLoad(b"") == 0
    nodes = k.NodeMax()

    k.SetHierarchy(1)
    assert k.GetHierarchy() == 0, "switched on without levels"
    assert k.HierarchyCheck1(b"h1") == -63
    assert k.HierarchyCreate2(table.encode(), b"HIER", 0, 0) == 0
    bin_path = os.path.join(out_dir, "hierarchy.bin")
    assert list(open(bin_path, "rb").read()) == levels, "levels as written"

    # A file that does not fit the network is refused.
    good = open(bin_path, "rb").read()
    open(bin_path, "wb").write(good[:-1])
    assert k.HierarchyLoad() == -31
    k.SetHierarchy(1)
    assert k.GetHierarchy() == 0, "levels left behind by a refused file"
    open(bin_path, "wb").write(good)
    assert k.HierarchyLoad() == 0

    assert k.HierarchyCheck1(b"h1") == 0 and os.path.exists(os.path.join(out_dir, "h1.mif"))
    assert k.HierarchyCheck2(b"h2.mif") == 0 and os.path.exists(os.path.join(out_dir, "h2.mif"))
    # The check reopens every link; reload for the routes.
    assert k.NWLoad(b"") == 0 and k.HierarchyLoad() == 0

    k.HierarchyLevelSet(1.2, 0.8, 0.5, 0.25)
    rng = random.Random(24)
    pairs = []
    while len(pairs) < 300:
        a, b = rng.randrange(1, nodes + 1), rng.randrange(1, nodes + 1)
        dx = (k.NodeCoordX(a) - k.NodeCoordX(b)) * 80.4  # km per degree of longitude here
        dy = (k.NodeCoordY(a) - k.NodeCoordY(b)) * 111.2
        if (dx * dx + dy * dy) ** 0.5 > 1.5:
            pairs.append((a, b))
    failures, excess, found, lost, exact_total = [], [], 0, 0, 0.0
    route_differs = 0
    for a, b in pairs:
        k.SetHierarchy(0)
        exact = k.Route(b"", a, b)
        k.SetHierarchy(1)
        assert k.GetHierarchy() == 1
        pruned = k.Route(b"", a, b)
        route_differs += pruned != exact
        if exact < 0:
            if pruned >= 0:
                failures.append("%d -> %d: pruned search reaches an unreachable node" % (a, b))
            continue
        if pruned < 0:
            lost += 1
            continue
        found += 1
        exact_total += exact
        if pruned < exact * (1 - 1e-6):
            failures.append("%d -> %d: hierarchy %r cheaper than exact %r" % (a, b, pruned, exact))
        excess.append(pruned / exact - 1 if exact > 0 else 0.0)
    position_routes(k, pairs, route_differs, failures, turn_mode=False)
    k.SetHierarchy(0)
    k.NWUnLoad()
    k.SetTurnMode(1)
    assert k.NWLoad(b"") == 0 and k.HierarchyLoad() == 0
    turn_pairs = pairs[:100]
    turn_differs = 0
    for a, b in turn_pairs:
        k.SetHierarchy(0)
        exact = k.Route(b"", a, b)
        k.SetHierarchy(1)
        turn_differs += k.Route(b"", a, b) != exact
    position_routes(k, turn_pairs, turn_differs, failures, turn_mode=True)
    k.SetHierarchy(0)
    k.NWUnLoad()
    k.SetTurnMode(0)
    mean = 100 * sum(excess) / max(1, len(excess))
    print("%d long routes: %d found with the hierarchy, %d not found; mean excess %.2f %%, max %.2f %%"
          % (len(pairs), found, lost, mean, 100 * max(excess or [0])))
    for f in failures[:20]:
        print("FAULT:", f)
    if found < len(pairs) // 3:
        failures.append("too few routes found with the hierarchy to mean anything")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        print(__doc__)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
