#!/usr/bin/env python3
"""Runs the C demo and the Python example and checks their routes against an
independent computation straight from the shapefile: nodes are the distinct
end points, lengths are great-circle sums over the vertices, one-way streets
and speeds come from the OSM tags, and networkx finds the shortest paths.

usage: check_demo.py BUILD_DIR SOURCE_DIR
"""
import ctypes
import math
import os
import re
import shutil
import struct
import subprocess
import sys

import networkx as nx

build, source = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(source, "examples"))
import route_monaco  # noqa: E402  (only its dBase reader)

# The check's own speed table and tag rules, written apart from the demo's and
# the example's, so that a wrong entry there shows as a wrong route here.
KMH = {
    "motorway": 90, "trunk": 70, "primary": 50, "secondary": 45, "tertiary": 40,
    "motorway_link": 50, "trunk_link": 40, "primary_link": 35, "secondary_link": 35,
    "tertiary_link": 30, "unclassified": 30, "residential": 30, "living_street": 10,
    "service": 15,
}
OTHER_KMH = 20


def directions(row):
    """(forward allowed, backward allowed) from the OSM tags."""
    oneway = row.get("oneway", "")
    if oneway in ("-1", "reverse"):
        return False, True
    if oneway in ("yes", "1", "true") or row.get("junction") == "roundabout":
        return True, False
    return True, True

data = os.path.join(source, "data", "roads-monaco")
work = os.path.join(build, "test-output", "demo")
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
lib = os.path.join(build, "libkorvo.so")
failures = []


def expect(cond, what):
    print(("ok      " if cond else "FAILED  ") + what)
    if not cond:
        failures.append(what)


def run(cmd, keep=None):
    p = subprocess.run(cmd, capture_output=True, text=True, timeout=600)
    print(p.stdout)
    if keep is not None:
        keep.append(p.stdout)
    if p.returncode != 0:
        print(p.stderr)
    expect(p.returncode == 0, "%s exits 0" % os.path.basename(cmd[-3] if cmd[0].endswith("python3") else cmd[0]))
    m = re.search(r"result: from=(\d+) to=(\d+) shortest_km=([\d.]+) fastest_min=([\d.]+)", p.stdout)
    expect(m is not None, "result line printed")
    return (int(m[1]), int(m[2]), float(m[3]), float(m[4])) if m else None


demo_out = []
demo = run([os.path.join(build, "examples", "korvo_demo"), data, os.path.join(work, "c")], demo_out)
example = run([sys.executable, os.path.join(source, "examples", "route_monaco.py"), lib, data,
               os.path.join(work, "python")])

# ---- the independent graph -------------------------------------------------------
R = 6378.13


def great_circle(a, b):
    (x1, y1), (x2, y2) = a, b
    p1, p2 = math.radians(y1), math.radians(y2)
    dl = math.radians(x2 - x1)
    h = math.sin((p2 - p1) / 2) ** 2 + math.cos(p1) * math.cos(p2) * math.sin(dl / 2) ** 2
    return 2 * R * math.asin(min(1.0, math.sqrt(h)))


def read_polylines(path):
    with open(path, "rb") as f:
        d = f.read()
    out, p = [], 100
    while p + 8 <= len(d):
        _, words = struct.unpack_from(">ii", d, p)
        body = d[p + 8:p + 8 + 2 * words]
        p += 8 + 2 * words
        if struct.unpack_from("<i", body, 0)[0] != 3:
            out.append(None)
            continue
        nparts, npoints = struct.unpack_from("<ii", body, 36)
        pts = [struct.unpack_from("<dd", body, 44 + 4 * nparts + 16 * i) for i in range(npoints)]
        out.append(pts)
    return out


rows = route_monaco.read_dbf(os.path.join(data, "shp", "monaco_links.dbf"))
lines = read_polylines(os.path.join(data, "shp", "monaco_links.shp"))
g_len, g_time = nx.DiGraph(), nx.DiGraph()


def add(g, a, b, w):
    if not g.has_edge(a, b) or g[a][b]["w"] > w:
        g.add_edge(a, b, w=w)


for row, pts in zip(rows, lines):
    if not pts or len(pts) < 2:
        continue
    km = sum(great_circle(pts[i], pts[i + 1]) for i in range(len(pts) - 1))
    if km <= 0:
        continue
    minutes = km / KMH.get(row.get("highway", ""), OTHER_KMH) * 60
    forward, backward = directions(row)
    a, b = pts[0], pts[-1]
    for g, w in ((g_len, km), (g_time, minutes)):
        if forward:
            add(g, a, b, w)
        if backward:
            add(g, b, a, w)

# Node coordinates of the demo's end nodes, from the demo's own network.
kv = ctypes.CDLL(lib)
kv.NodeCoordX.restype = kv.NodeCoordY.restype = ctypes.c_double
kv.NodeCoordX.argtypes = kv.NodeCoordY.argtypes = [ctypes.c_int32]
kv.NodeMax.restype = ctypes.c_int32
kv.SetDirectory.argtypes = [ctypes.c_char_p]
kv.NWLoad.argtypes = [ctypes.c_char_p]
kv.SetDirectory(os.path.join(work, "c", "network").encode())
expect(kv.NWLoad(b"") == 0, "the demo's network loads")
node_count = kv.NodeMax()
expect(node_count == len({p for pts in lines if pts and len(pts) > 1 for p in (pts[0], pts[-1])}),
       "NodeMax equals the distinct end points of the source (%d)" % node_count)

for label, res in (("C demo", demo), ("Python example", example)):
    if not res:
        continue
    a = (kv.NodeCoordX(res[0]), kv.NodeCoordY(res[0]))
    b = (kv.NodeCoordX(res[1]), kv.NodeCoordY(res[1]))
    want_km = nx.dijkstra_path_length(g_len, a, b, weight="w")
    want_min = nx.dijkstra_path_length(g_time, a, b, weight="w")
    expect(abs(res[2] - want_km) <= 1e-4 * want_km + 1e-6,
           "%s shortest %.6f km = Dijkstra %.6f km" % (label, res[2], want_km))
    expect(abs(res[3] - want_min) <= 1e-4 * want_min + 1e-6,
           "%s fastest %.6f min = Dijkstra %.6f min" % (label, res[3], want_min))

# The demo's driving directions: the fastest route's time, and a MIF layer
# whose running distance ends at the route's length.
m = re.search(r"directions: records=(\d+) total_km=([\d.]+) total_min=([\d.]+)", demo_out[0] if demo_out else "")
expect(m is not None, "directions line printed")
if m and demo:
    a = (kv.NodeCoordX(demo[0]), kv.NodeCoordY(demo[0]))
    b = (kv.NodeCoordX(demo[1]), kv.NodeCoordY(demo[1]))
    want_min = nx.dijkstra_path_length(g_time, a, b, weight="w")
    expect(int(m[1]) >= 2, "directions have %s records" % m[1])
    expect(abs(float(m[3]) - want_min) <= 1e-4 * want_min + 1e-6,
           "directions total %.6f min = Dijkstra %.6f min" % (float(m[3]), want_min))
    mif = os.path.join(work, "c", "network", "directions.mif")
    if shutil.which("ogrinfo"):
        full = subprocess.run(["ogrinfo", "-ro", "-al", mif], capture_output=True, text=True).stdout
        totals = [float(v) for v in re.findall(r"TotalDist \(Real\) = ([\d.]+)", full)]
        expect(len(totals) == int(m[1]) and abs(totals[-1] - float(m[2])) <= 0.0006,
               "ogrinfo reads %d directions records ending at %.3f km" % (len(totals), float(m[2])))

# The KML node layer opens in GDAL with one point per node. Each point sits in
# a folder of its own (with its description), which GDAL reads as a layer.
kml = os.path.join(work, "c", "network", "node.kml")
expect(os.path.exists(kml), "node.kml written")
if os.path.exists(kml) and shutil.which("ogrinfo"):
    info = subprocess.run(["ogrinfo", "-ro", "-al", "-so", kml], capture_output=True, text=True).stdout
    counts = [int(c) for c in re.findall(r"Feature Count: (\d+)", info)]
    expect(sum(counts) == node_count, "ogrinfo reads %d points from node.kml" % sum(counts))
    full = subprocess.run(["ogrinfo", "-ro", "-al", kml], capture_output=True, text=True).stdout
    expect(len(re.findall(r"^\s*POINT", full, re.M)) == node_count, "every node.kml feature is a point")

# The demo's two routes as route files: two line features in each, whose
# lengths add up to the shortest and the fastest route's kilometres.
for ext in ("kml", "shp", "geojson"):
    path = os.path.join(work, "c", "network", "routes." + ext)
    expect(os.path.exists(path), "routes.%s written" % ext)
    if os.path.exists(path) and shutil.which("ogrinfo"):
        full = subprocess.run(["ogrinfo", "-ro", "-al", path], capture_output=True, text=True).stdout
        counts = [int(c) for c in re.findall(r"Feature Count: (\d+)", full)]
        expect(sum(counts) == 2, "ogrinfo reads %d routes from routes.%s" % (sum(counts), ext))
        expect(len(re.findall(r"^\s*MULTILINESTRING", full, re.M)) == 2, "both routes in routes.%s are lines" % ext)
        if demo:
            expect(("%.3f" % demo[2]) in full, "routes.%s carries the shortest route's %.3f km" % (ext, demo[2]))

# The service-area picture, drawn from the GeoJSON files: it exists, and the
# legend in minutes, the station's name, the scale and the attribution are
# among the texts matplotlib drew (listed next to it).
net = os.path.join(work, "c", "network")
png = os.path.join(net, "service_area.png")
expect(os.path.exists(os.path.join(net, "service_area.geojson")), "service_area.geojson written")
# The demo draws with Debian's own interpreter where there is one; ask that one.
plotter = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
have_mpl = subprocess.run([plotter, "-c", "import matplotlib"], capture_output=True).returncode == 0
if have_mpl:
    with open(png, "rb") if os.path.exists(png) else open(os.devnull, "rb") as f:
        expect(f.read(8) == b"\x89PNG\r\n\x1a\n", "service_area.png is a PNG")
    drawn = open(png + ".txt", encoding="utf-8").read().splitlines() if os.path.exists(png + ".txt") else []
    for text in ("within 5 min", "within 10 min", "within 15 min", "Monaco railway station", "Casino de Monte-Carlo",
                 "500 m"):
        expect(text in drawn, "the picture shows %r" % text)
    expect(any("OpenStreetMap contributors" in t for t in drawn), "the picture credits OpenStreetMap")
    expect(any(t.startswith("fastest route to Casino de Monte-Carlo") for t in drawn),
           "the legend names the fastest route")
else:
    print("no matplotlib: picture not checked")
    expect(not os.environ.get("KORVO_REQUIRE_TOOLS"), "matplotlib installed (KORVO_REQUIRE_TOOLS)")

sys.exit(1 if failures else 0)
