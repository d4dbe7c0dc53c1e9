#!/usr/bin/env python3
"""Route lists and driving directions on the real Monaco roads, checked
against a computation from the source data.

The network, attributes (roundabouts from `junction=roundabout`) and the road
names (the `name` tag) are prepared through the library as a user would.
For random node pairs RouteList writes shapefiles that GDAL's ogrinfo reads
back:
  * detail 4 (one record per link): every record's geometry equals its link's
    source polyline in travel order, the records join end to start from the
    first stop to the last, names equal the `name` tag, running distances
    and times equal the sums of great-circle lengths and tag speeds, and the
    total equals a Dijkstra over the source graph;
  * detail 3 (directions): every turn value equals the angle worked out with
    pyproj's Geod.inv from the source vertices next to the node, every
    roundabout value counts the exit nodes derived from the tags, and
    records split only where the name changes or a roundabout is left;
  * with a sharp-turn threshold of 30 degrees, records split exactly where
    the oracle's angle is sharper, the name changes or a roundabout is left;
  * points of interest on a quarter of the links: exactly those on the
    route's links are reported, at their distance along the route;
  * Direction2 equals the same oracle for every consecutive link pair;
  * lists of five node stops (detail 1) give one record per leg with the
    Dijkstra times, and coordinate stops legs from coordinate to coordinate.

Usage: monaco_directions.py <libkorvo.so> <data/roads-monaco> <output dir>
"""
import ctypes
import os
import random
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "routing"))
import monaco_fastest as mf  # noqa: E402

EARTH_M = 6378130.0  # the library's sphere
SHARP = 30           # sharp-turn threshold, degrees


def tools_required():
    return os.environ.get("KORVO_REQUIRE_TOOLS", "0") not in ("", "0")


def skip(msg):
    if tools_required():
        print("FAILED: %s, and the tools are required" % msg)
        return 1
    print("SKIPPED:", msg)
    return 77


def read_features(path):
    """Features of a layer as (fields dict, list of points) via ogrinfo."""
    out = subprocess.run(["ogrinfo", "-ro", "-al", "-q", path], capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    feats, cur = [], None
    for line in out.stdout.splitlines():
        if line.startswith("OGRFeature"):
            cur = ({}, [])
            feats.append(cur)
            continue
        if cur is None:
            continue
        m = re.match(r"\s+(\w+) \((\w+)\) = (.*)$", line)
        if m:
            # An empty dBase text reads as null.
            cur[0][m.group(1)] = "" if m.group(3) == "(null)" else m.group(3)
            continue
        s = line.strip()
        if s.startswith("LINESTRING") or s.startswith("MULTILINESTRING"):
            nums = re.findall(r"-?\d+(?:\.\d+)?(?:[eE][-+]?\d+)?", s)
            cur[1].extend((float(nums[i]), float(nums[i + 1])) for i in range(0, len(nums), 2))
    return feats


def main(lib_path, data_dir, out_dir):
    try:
        import networkx as nx
        from pyproj import Geod
    except ImportError as e:
        return skip("python module missing (%s)" % e)
    if not shutil.which("ogrinfo"):
        return skip("ogrinfo is not installed")

    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    for ext in (".shp", ".shx", ".dbf", ".prj", ".cpg"):
        shutil.copy(os.path.join(data_dir, "shp", "monaco_links" + ext), out_dir)
    attr = os.path.join(out_dir, "attr.dbf")
    mf.prepare_attributes(os.path.join(out_dir, "monaco_links.dbf"), attr)

    k = mf.library(lib_path)
    d, i32, pd = ctypes.c_double, ctypes.c_int32, ctypes.POINTER(ctypes.c_double)
    k.RouteList.argtypes = [ctypes.c_char_p, i32, i32, i32, i32, d, d, i32, i32, i32, pd, pd]
    k.SetDirectory((out_dir + "/").encode())
    k.SetCoord(10)
    k.SetUnit(0)
    assert k.NWCreateSHP(b"monaco_links", 0, b"") == 0
    assert k.NWLoad(b"") == 0
    assert k.AttributeCreate2(attr.encode(), b"ATTR", 0) == 0
    k.SetMode(1)
    for cls, speed in mf.CLASS_SPEED.items():
        k.SetSpeed(cls, float(speed))
    assert k.AttributeLoad(1) == 0
    assert k.ReadSpeed(attr.encode(), b"MAXSPEED", 0) == 0
    assert k.RoadNameCreate2(1, os.path.join(out_dir, "monaco_links.dbf").encode(), b"NAME", b"", 0, 0) == 0
    assert k.RoadNameLoad(1, 1) == 0
    k.SetFastest()
    k.SetExtraDist.argtypes = k.SetExtraTime.argtypes = [d]
    k.SetExtraDist(1.0)
    k.SetExtraTime(0.0)
    assert k.ExtraVarCreate() == 0
    k.SetGISFormat(1)  # shapefile

    tags = mf.read_dbf(os.path.join(data_dir, "shp", "monaco_links.dbf"))
    lines = mf.read_shp_polylines(os.path.join(data_dir, "shp", "monaco_links.shp"))
    ref = mf.oracle_links(data_dir)  # (p, q, minutes, km, fwd, bwd)
    nodes = k.NodeMax()
    node_at = {(k.NodeCoordX(n), k.NodeCoordY(n)): n for n in range(1, nodes + 1)}
    ends = {l: (node_at[tuple(r[0])], node_at[tuple(r[1])]) for l, r in enumerate(ref, start=1)}
    rb = {l for l, t in enumerate(tags, start=1) if mf.oneway_word(t) & mf.ROUNDABOUT}

    g = nx.DiGraph()
    for l, (p, q, minutes, km, fwd, bwd) in enumerate(ref, start=1):
        a, b = ends[l]
        for u, v, ok in ((a, b, fwd), (b, a, bwd)):
            if ok and u != v and (not g.has_edge(u, v) or g[u][v]["w"] > minutes):
                g.add_edge(u, v, w=minutes)

    # Exit nodes from the tags: more than two links, exactly two roundabout
    # links, and a non-roundabout link that may be left from the node.
    at_node = {}
    for l, (a, b) in ends.items():
        at_node.setdefault(a, []).append(l)
        if b != a:
            at_node.setdefault(b, []).append(l)

    def leavable(l, n):
        a, b = ends[l]
        return (a == n and ref[l - 1][4]) or (b == n and ref[l - 1][5])

    def is_exit(n):
        ls = at_node.get(n, [])
        return len(ls) > 2 and sum(l in rb for l in ls) == 2 and any(l not in rb and leavable(l, n) for l in ls)

    sphere = Geod(a=EARTH_M, b=EARTH_M)
    wgs = Geod(ellps="WGS84")

    def oracle_turn(a, n, c):
        """Returns (angle on the sphere unrounded, WGS84 angle)."""
        out = []
        for geod in (sphere, wgs):
            az_in, _, _ = geod.inv(a[0], a[1], n[0], n[1])
            az_out, _, _ = geod.inv(n[0], n[1], c[0], c[1])
            out.append((-(az_out - az_in)) % 360.0)
        return out

    def travel(l, fwd):
        pts = lines[l - 1]
        return pts if fwd else pts[::-1]

    failures = []

    def expect(cond, what):
        if not cond:
            failures.append(what)
            if len(failures) <= 25:
                print("MISMATCH:", what)

    def angle_ok(got, raw_sphere, raw_wgs, what):
        r = int(round(raw_sphere)) % 360
        near_half = abs((raw_sphere % 1.0) - 0.5) < 1e-6
        circ = min(abs(got - raw_wgs) % 360, 360 - abs(got - raw_wgs) % 360)
        expect((got == r or near_half) and circ <= 1.0, "%s: %d, oracle %.4f (sphere) %.4f (WGS84)"
               % (what, got, raw_sphere, raw_wgs))

    rng = random.Random(35)
    # Points of interest on a quarter of the links.
    k.POIAdd.argtypes = [i32, d, ctypes.c_char_p]
    poi_at = {}
    for l in rng.sample(range(1, len(ref) + 1), len(ref) // 4):
        f = round(rng.random(), 3)
        poi_at.setdefault(l, []).append(("P%d_%d" % (l, len(poi_at.get(l, []))), f))
        k.POIAdd(l, f, poi_at[l][-1][0].encode())
    pois_seen = 0
    big = max(nx.strongly_connected_components(g), key=len)
    pool = sorted(big)
    routes = turns = roundabouts = pairs = 0
    sharp_checked = [0]
    dist_out, time_out = ctypes.c_double(), ctypes.c_double()
    while routes < 40:
        s, t = rng.sample(pool, 2)
        want = nx.dijkstra_path_length(g, s, t, weight="w")
        routes += 1
        assert k.NodeListSet(1, s) == 0 and k.NodeListSet(2, t) == 0
        base = os.path.join(out_dir, "links%d" % routes)
        rc = k.RouteList(base.encode(), 3, 1, 2, 4, 0.0, 0.0, 0, 0, 1, ctypes.byref(dist_out), ctypes.byref(time_out))
        expect(rc == 0, "RouteList detail 4 %d -> %d: %d" % (s, t, rc))
        if rc != 0:
            continue
        expect(abs(time_out.value - want) <= 1e-3 * max(1, want), "total time %d -> %d: %r vs %r"
               % (s, t, time_out.value, want))
        feats = read_features(base + ".shp")
        seq, cur, run_km, run_min = [], s, 0.0, 0.0
        prev_end = (k.NodeCoordX(s), k.NodeCoordY(s))
        for f, pts in feats:
            l = int(f["LinkID"])
            a, b = ends[l]
            fwd = a == cur if a != b else True
            expect(cur in (a, b), "route %d -> %d: link %d does not start at node %d" % (s, t, l, cur))
            src = travel(l, fwd)
            expect(len(pts) == len(src) and all(abs(x - u) < 1e-9 and abs(y - v) < 1e-9
                                               for (x, y), (u, v) in zip(pts, src)),
                   "geometry of link %d in route %d -> %d" % (l, s, t))
            expect(pts and abs(pts[0][0] - prev_end[0]) < 1e-9 and abs(pts[0][1] - prev_end[1]) < 1e-9,
                   "route %d -> %d: record of link %d does not join" % (s, t, l))
            prev_end = pts[-1] if pts else prev_end
            expect(f.get("Name", "") == tags[l - 1]["NAME"], "name of link %d: %r vs %r"
                   % (l, f.get("Name"), tags[l - 1]["NAME"]))
            run_km += ref[l - 1][3]
            run_min += ref[l - 1][2]
            expect(abs(float(f["TotalDist"]) - run_km) <= 0.0006 + 1e-5 * run_km, "TotalDist after link %d: %s vs %.4f"
                   % (l, f["TotalDist"], run_km))
            expect(abs(float(f["TotalTime"]) - run_min) <= 0.051 + 1e-4 * run_min, "TotalTime after link %d: %s vs %.4f"
                   % (l, f["TotalTime"], run_min))
            seq.append((l, fwd))
            cur = b if fwd else a
        expect(cur == t, "route %d -> %d ends at %d" % (s, t, cur))

        # Direction2 for every consecutive pair, from the source vertices.
        for (l1, f1), (l2, f2) in zip(seq, seq[1:]):
            n = ends[l1][1] if f1 else ends[l1][0]
            p1, p2 = travel(l1, f1), travel(l2, f2)
            raw_s, raw_w = oracle_turn(p1[-2], p1[-1], p2[1])
            angle_ok(k.Direction2(l1, n, l2), raw_s, raw_w, "Direction2(%d, %d, %d)" % (l1, n, l2))
            pairs += 1

        # Driving directions of the same route.
        base3 = os.path.join(out_dir, "dir%d" % routes)
        rc = k.RouteList(base3.encode(), 3, 1, 2, 3, 0.0, 0.0, 0, 0, 1, ctypes.byref(dist_out), ctypes.byref(time_out))
        expect(rc == 0, "RouteList detail 3 %d -> %d: %d" % (s, t, rc))
        if rc != 0:
            continue
        recs = read_features(base3 + ".shp")
        # POIs: every one on a travelled link, at its distance along the route.
        poi_recs = [(f["Name"], float(f["TotalDist"]), float(f["Dist"])) for f, _ in recs if f["Turn"] == "-4"]
        want_pois, km = {}, 0.0
        for l, fw in seq:
            for name, f in poi_at.get(l, []):
                want_pois[name] = km + ref[l - 1][3] * (f if fw else 1 - f)
            km += ref[l - 1][3]
        expect(sorted(n for n, _, _ in poi_recs) == sorted(want_pois), "POIs of route %d -> %d: %s vs %s"
               % (s, t, sorted(n for n, _, _ in poi_recs), sorted(want_pois)))
        for n, got, own in poi_recs:
            expect(n in want_pois and abs(got - want_pois[n]) <= 0.0006 and own == 0, "POI %s at %.4f km, oracle %.4f"
                   % (n, got, want_pois.get(n, -1)))
        expect(all(a[1] <= b[1] + 0.0005 for a, b in zip(poi_recs, poi_recs[1:])), "POIs in route order")
        pois_seen += len(poi_recs)
        recs = [(f, pts) for f, pts in recs if f["Turn"] != "-4"]
        # Each record covers a run of links; walk them by the point count.
        pos = 0
        names = []
        for idx, (f, pts) in enumerate(recs):
            n_pts = len(pts)
            first = pos
            covered = 1
            while pos < len(seq):
                covered += len(lines[seq[pos][0] - 1]) - 1
                pos += 1
                if covered >= n_pts:
                    break
            expect(covered == n_pts, "record %d of route %d -> %d covers whole links" % (idx, s, t))
            run = seq[first:pos]
            turn = int(f["Turn"])
            names.append(f.get("Name", ""))
            if idx == len(recs) - 1:
                expect(turn == -3 and pos == len(seq), "route %d -> %d ends with -3 (%d)" % (s, t, turn))
                continue
            (l1, f1), (l2, f2) = run[-1], seq[pos]
            left_rb = l1 in rb and l2 not in rb
            if left_rb:
                # Count the exits at the travel ends of the trailing roundabout links.
                exits, j = 0, len(run) - 1
                while j >= 0 and run[j][0] in rb:
                    l, fw = run[j]
                    exits += is_exit(ends[l][1] if fw else ends[l][0])
                    j -= 1
                expect(turn == 360 + exits, "roundabout exit in route %d -> %d: %d vs %d" % (s, t, turn, 360 + exits))
                roundabouts += 1
            else:
                p1, p2 = travel(l1, f1), travel(l2, f2)
                raw_s, raw_w = oracle_turn(p1[-2], p1[-1], p2[1])
                angle_ok(turn, raw_s, raw_w, "turn after link %d into %d" % (l1, l2))
                turns += 1
                # Without a sharp-turn threshold only a name change splits here.
                expect(tags[l1 - 1]["NAME"] != tags[l2 - 1]["NAME"] or l1 in rb,
                       "split without a name change between links %d and %d" % (l1, l2))
        expect(pos == len(seq), "directions of route %d -> %d cover the route" % (s, t))

        # With a sharp-turn threshold the records split exactly where the
        # name changes, a roundabout is left or the turn is sharper.
        k.SetSharpTurnDrivingDirections(SHARP)
        base30 = os.path.join(out_dir, "sharp%d" % routes)
        rc = k.RouteList(base30.encode(), 3, 1, 2, 3, 0.0, 0.0, 0, 0, 1, ctypes.byref(dist_out), ctypes.byref(time_out))
        k.SetSharpTurnDrivingDirections(0)
        expect(rc == 0, "RouteList threshold %d -> %d: %d" % (s, t, rc))
        if rc != 0:
            continue
        got_starts, p = set(), 0
        for f, pts in read_features(base30 + ".shp"):
            if f["Turn"] == "-4":
                continue
            got_starts.add(p)
            covered = 1
            while p < len(seq) and covered < len(pts):
                covered += len(lines[seq[p][0] - 1]) - 1
                p += 1
        want_starts, unsure = {0}, set()
        # A roundabout link keeps the name before it unless that has ID 0
        # (the layer gives unnamed links an ID of their own, so rarely).
        name_id, zero = [], []
        for j, (l, fw) in enumerate(seq):
            keep = l in rb and j > 0 and not zero[-1]
            name_id.append(name_id[-1] if keep else tags[l - 1]["NAME"])
            zero.append(zero[-1] if keep else k.RoadNameID_Get(1, l) == 0)
        for j in range(1, len(seq)):
            (l1, f1), (l2, f2) = seq[j - 1], seq[j]
            split = name_id[j] != name_id[j - 1] or (l2 not in rb and l1 in rb)
            if not split and l2 not in rb:
                p1, p2 = travel(l1, f1), travel(l2, f2)
                raw, _ = oracle_turn(p1[-2], p1[-1], p2[1])
                h = int(round(raw)) % 360
                if abs((raw % 1.0) - 0.5) < 1e-6:
                    unsure.add(j)
                split = (1 <= h <= 180 and h > SHARP) or (181 <= h <= 359 and 360 - h > SHARP)
                sharp_checked[0] += 1
            if split:
                want_starts.add(j)
        expect(got_starts - unsure == want_starts - unsure, "threshold %d splits of route %d -> %d: %s vs %s"
               % (SHARP, s, t, sorted(got_starts), sorted(want_starts)))

    # Lists of several stops at detail 1: one record per leg, joined from
    # stop to stop, running times equal to the summed Dijkstra legs.
    legs_checked = 0
    for trial in range(8):
        stops = rng.sample(pool, 5)
        for i, n in enumerate(stops, start=1):
            assert k.NodeListSet(i, n) == 0
        base1 = os.path.join(out_dir, "legs%d" % trial)
        rc = k.RouteList(base1.encode(), 3, 1, 5, 1, 0.0, 0.0, 0, 0, 1, ctypes.byref(dist_out), ctypes.byref(time_out))
        expect(rc == 0, "RouteList detail 1: %d" % rc)
        if rc != 0:
            continue
        feats = read_features(base1 + ".shp")
        expect(len(feats) == 4, "%d records for 4 legs" % len(feats))
        run_min = 0.0
        for (f, pts), a, b in zip(feats, stops, stops[1:]):
            run_min += nx.dijkstra_path_length(g, a, b, weight="w")
            pa, pb = (k.NodeCoordX(a), k.NodeCoordY(a)), (k.NodeCoordX(b), k.NodeCoordY(b))
            expect(pts and pts[0] == pa and pts[-1] == pb, "leg %d -> %d runs from stop to stop" % (a, b))
            expect(abs(float(f["TotalTime"]) - run_min) <= 0.051 + 1e-4 * run_min, "TotalTime after leg %d -> %d: %s "
                   "vs %.4f" % (a, b, f["TotalTime"], run_min))
            legs_checked += 1
        expect(abs(time_out.value - run_min) <= 1e-3 * max(1, run_min), "list time %r vs %r" % (time_out.value, run_min))

    # Coordinate stops: each leg record starts and ends at the coordinates,
    # the off-network pieces costed at the given speed.
    k.PositionListSet.argtypes = [i32, d, d]
    coord_legs = 0
    for trial in range(8):
        # Near nodes that reach each other (the roads are cut at the border).
        coords = [(k.NodeCoordX(n) + rng.uniform(-3e-4, 3e-4), k.NodeCoordY(n) + rng.uniform(-3e-4, 3e-4))
                  for n in rng.sample(pool, 3)]
        for i, (x, y) in enumerate(coords, start=1):
            assert k.PositionListSet(i, x, y) == 0
        base_p = os.path.join(out_dir, "coords%d" % trial)
        rc = k.RouteList(base_p.encode(), 3, 3, 3, 1, 6.0, 0.0, 0, 0, 1, ctypes.byref(dist_out), ctypes.byref(time_out))
        if rc == -38:
            continue  # snapped onto a link the others cannot reach
        expect(rc == 0, "RouteList coordinates: %d" % rc)
        if rc != 0:
            continue
        feats = read_features(base_p + ".shp")
        expect(len(feats) == 2, "%d records for 2 coordinate legs" % len(feats))
        for (f, pts), a, b in zip(feats, coords, coords[1:]):
            expect(pts and abs(pts[0][0] - a[0]) < 1e-9 and abs(pts[0][1] - a[1]) < 1e-9 and
                   abs(pts[-1][0] - b[0]) < 1e-9 and abs(pts[-1][1] - b[1]) < 1e-9, "coordinate leg ends")
            legs_checked += 1
            coord_legs += 1
    if coord_legs < 6:
        failures.append("too few coordinate legs to mean anything")

    k.NWUnLoad()
    print("%d routes, %d link pairs, %d turns, %d roundabout exits, %d turns at the %d degree threshold, "
          "%d POIs, %d legs of longer lists checked, %d mismatches"
          % (routes, pairs, turns, roundabouts, sharp_checked[0], SHARP, pois_seen, legs_checked, len(failures)))
    if pois_seen < 20:
        failures.append("too few POIs met to mean anything")
    if turns < 20:
        failures.append("too few turns to mean anything")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        print(__doc__)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
