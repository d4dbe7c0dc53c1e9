#!/usr/bin/env python3
"""Fastest routes on the real Monaco roads, the way a user prepares them, checked
against a plain Dijkstra (networkx) computed from the raw OSM tags.

Workflow through the library (ctypes, as a host script would call it):
  1. preparation: from the `highway`, `oneway` and `junction` tags of
     monaco_links.dbf derive a road class and a one-way word per link and write
     them, with the posted `maxspeed`, into attr.dbf (prepare_attributes);
  2. NWCreateSHP + NWLoad of the shapefile;
  3. AttributeCreate2(attr.dbf, "ATTR"), a speed per class, AttributeLoad(1),
     ReadSpeed(attr.dbf, "MAXSPEED") for posted limits, SetFastest;
  4. Route between random node pairs.
The oracle builds its own graph from the .shp geometry and the raw tags:
great-circle lengths, speeds straight from the tags, directions from `oneway`
and `junction`, and compares every link's time and open status and every
route's cost.

Usage: monaco_fastest.py <libkorvo.so> <data/roads-monaco> <output dir>
       monaco_fastest.py --prepare <monaco_links.dbf> <attr.dbf>   (preparation only)
"""
import ctypes
import math
import os
import random
import shutil
import struct
import subprocess
import sys

# Road class per highway tag, and the speed table (km/h) per class.
ROAD_CLASS = {
    "motorway": 1, "motorway_link": 2, "trunk": 3, "trunk_link": 4,
    "primary": 5, "primary_link": 6, "secondary": 7, "secondary_link": 8,
    "tertiary": 9, "tertiary_link": 10, "unclassified": 11, "residential": 12,
    "living_street": 13, "service": 14,
}
CLASS_SPEED = {0: 15, 1: 110, 2: 70, 3: 90, 4: 60, 5: 50, 6: 40, 7: 45, 8: 35,
               9: 40, 10: 30, 11: 30, 12: 30, 13: 10, 14: 20}
ONEWAY_FWD, ONEWAY_BWD, ROUNDABOUT = 512, 1024, 2048
EARTH_KM = 6378.13


# ---- dBase tables -----------------------------------------------------------

def read_dbf(path):
    """Records of a dBase table as dicts of stripped text (upper-case field names)."""
    b = open(path, "rb").read()
    count, hl, rl = struct.unpack("<IHH", b[4:12])
    fields, off = [], 1
    for i in range(1, (hl - 1) // 32):
        d = b[32 * i:32 * i + 32]
        if d[0] == 0x0D:
            break
        name = d[:11].split(b"\0")[0].decode("ascii").upper()
        fields.append((name, off, d[16]))
        off += d[16]
    rows = []
    for r in range(count):
        rec = b[hl + rl * r:hl + rl * (r + 1)]
        rows.append({n: rec[o:o + w].decode("utf-8", "replace").strip() for n, o, w in fields})
    return rows


def write_dbf(path, fields, rows):
    """fields: (name, width, decimals) numeric fields; rows: lists of numbers."""
    hl = 32 * (len(fields) + 1) + 1
    rl = 1 + sum(w for _, w, _ in fields)
    out = bytearray(struct.pack("<BBBBIHH20x", 3, 126, 1, 1, len(rows), hl, rl))
    for name, w, dec in fields:
        out += struct.pack("<11sc4xBB14x", name.encode("ascii"), b"N", w, dec)
    out += b"\x0d"
    for row in rows:
        out += b" "
        for (name, w, dec), v in zip(fields, row):
            out += ("%*.*f" % (w, dec, v)).encode("ascii")
    out += b"\x1a"
    open(path, "wb").write(out)


def oneway_word(tags):
    """One-way bits of a link from its OSM tags (digitised direction = way direction)."""
    ow, junction = tags["ONEWAY"], tags["JUNCTION"]
    if ow == "-1":
        return ONEWAY_BWD
    if ow in ("yes", "true", "1"):
        return ONEWAY_FWD | (ROUNDABOUT if junction == "roundabout" else 0)
    if junction == "roundabout" and ow != "no":
        return ONEWAY_FWD | ROUNDABOUT
    return 0


def posted_speed(tags):
    try:
        v = float(tags["MAXSPEED"])
        return v if v > 0 else 0.0
    except ValueError:
        return 0.0


def prepare_attributes(links_dbf, attr_dbf):
    """The user's preparation step: CLASS, ONEWAY, ATTR (= class | one-way bits) and MAXSPEED per link."""
    rows = []
    for tags in read_dbf(links_dbf):
        cls = ROAD_CLASS.get(tags["HIGHWAY"], 0)
        word = oneway_word(tags)
        rows.append([cls, word, cls | word, posted_speed(tags)])
    write_dbf(attr_dbf, [("CLASS", 4, 0), ("ONEWAY", 6, 0), ("ATTR", 6, 0), ("MAXSPEED", 11, 3)], rows)
    return len(rows)


# ---- the oracle -----------------------------------------------------------------

def read_shp_polylines(path):
    b = open(path, "rb").read()
    pos, lines = 100, []
    while pos + 8 <= len(b):
        _, words = struct.unpack(">ii", b[pos:pos + 8])
        content = b[pos + 8:pos + 8 + 2 * words]
        pos += 8 + 2 * words
        if struct.unpack("<i", content[:4])[0] == 0:
            lines.append(None)
            continue
        nparts, npoints = struct.unpack("<ii", content[36:44])
        pts_at = 44 + 4 * nparts
        lines.append([struct.unpack("<dd", content[pts_at + 16 * i:pts_at + 16 * i + 16]) for i in range(npoints)])
    return lines


def great_circle_km(p, q):
    x1, y1, x2, y2 = (math.radians(v) for v in (p[0], p[1], q[0], q[1]))
    h = math.sin((y2 - y1) / 2) ** 2 + math.cos(y1) * math.cos(y2) * math.sin((x2 - x1) / 2) ** 2
    return 2 * math.asin(min(1.0, math.sqrt(h))) * EARTH_KM


def oracle_links(data_dir):
    """Per link: (start point, end point, minutes, forward allowed, backward allowed)."""
    tags = read_dbf(os.path.join(data_dir, "shp", "monaco_links.dbf"))
    lines = read_shp_polylines(os.path.join(data_dir, "shp", "monaco_links.shp"))
    links = []
    for t, line in zip(tags, lines):
        km = sum(great_circle_km(line[i], line[i + 1]) for i in range(len(line) - 1))
        speed = posted_speed(t) or CLASS_SPEED[ROAD_CLASS.get(t["HIGHWAY"], 0)]
        word = oneway_word(t)
        links.append((line[0], line[-1], km / speed * 60.0, km, not (word & ONEWAY_BWD), not (word & ONEWAY_FWD)))
    return links


# ---- the workflow through the library ------------------------------------------------

def library(path):
    k = ctypes.CDLL(path)
    for name in ("Route", "GetLinkTime", "GetLinkDist", "NodeCoordX", "NodeCoordY"):
        getattr(k, name).restype = ctypes.c_double
    k.GetLinkTime.argtypes = k.GetLinkDist.argtypes = [ctypes.c_int32]
    k.NodeCoordX.argtypes = k.NodeCoordY.argtypes = [ctypes.c_int32]
    k.Route.argtypes = [ctypes.c_char_p, ctypes.c_int32, ctypes.c_int32]
    k.SetSpeed.argtypes = [ctypes.c_int32, ctypes.c_double]
    return k


def expect(cond, what, failures):
    if not cond:
        failures.append(what)
        if len(failures) <= 20:
            print("MISMATCH:", what)


def main(lib_path, data_dir, out_dir):
    try:
        import networkx as nx
    except ImportError:
        if os.environ.get("KORVO_REQUIRE_TOOLS", "0") not in ("", "0"):
            print("FAILED: python3-networkx is not installed, and the tools are required")
            return 1
        print("SKIPPED: python3-networkx is not installed")
        return 77

    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    for ext in (".shp", ".shx", ".dbf", ".prj", ".cpg"):
        shutil.copy(os.path.join(data_dir, "shp", "monaco_links" + ext), out_dir)
    attr = os.path.join(out_dir, "attr.dbf")
    records = prepare_attributes(os.path.join(out_dir, "monaco_links.dbf"), attr)
    if shutil.which("ogrinfo"):
        info = subprocess.run(["ogrinfo", "-so", "-al", attr], capture_output=True, text=True)
        assert info.returncode == 0 and "Feature Count: %d" % records in info.stdout, info.stdout + info.stderr

    k = library(lib_path)
    k.SetDirectory((out_dir + "/").encode())
    k.SetCoord(10)  # LatLong
    k.SetUnit(0)
    assert k.NWCreateSHP(b"monaco_links", 0, b"") == 0, "NWCreateSHP"
    assert k.NWLoad(b"") == 0, "NWLoad"
    links, nodes = k.LinkMax(), k.NodeMax()
    assert links == records, (links, records)

    assert k.AttributeCreate2(attr.encode(), b"ATTR", 0) == 0, "AttributeCreate2"
    k.SetMode(1)
    for cls, speed in CLASS_SPEED.items():
        k.SetSpeed(cls, float(speed))
    assert k.AttributeLoad(1) == 0, "AttributeLoad"
    assert k.ReadSpeed(attr.encode(), b"MAXSPEED", 0) == 0, "ReadSpeed"
    k.SetFastest()

    failures = []
    ref = oracle_links(data_dir)
    node_at = {(k.NodeCoordX(n), k.NodeCoordY(n)): n for n in range(1, nodes + 1)}
    g = nx.DiGraph()
    g.add_nodes_from(range(1, nodes + 1))
    for link, (p, q, minutes, km, fwd, bwd) in enumerate(ref, start=1):
        a, b = node_at.get(tuple(p)), node_at.get(tuple(q))
        expect(a == k.Link2FromNode(link) and b == k.Link2ToNode(link), "ends of link %d" % link, failures)
        expect(abs(k.GetLinkDist(link) - km) <= 1e-5 * km + 1e-7, "length of link %d" % link, failures)
        expect(abs(k.GetLinkTime(link) - minutes) <= 1e-4 * minutes + 1e-7, "time of link %d" % link, failures)
        status = (0 if fwd else 1024) | (0 if bwd else 512)
        if a == b:
            status = 0  # loops keep both ways
        expect(k.GetOpenStatus(link) == status, "open status of link %d" % link, failures)
        for u, v, ok in ((a, b, fwd), (b, a, bwd)):
            if ok and u != v and (not g.has_edge(u, v) or g[u][v]["w"] > minutes):
                g.add_edge(u, v, w=minutes)

    rng = random.Random(20190930)
    sources = rng.sample(range(1, nodes + 1), 40)
    routes = reached = 0
    for s in sources:
        dist = nx.single_source_dijkstra_path_length(g, s, weight="w")
        for t in rng.sample(range(1, nodes + 1), 10):
            got = k.Route(b"", s, t)
            want = dist.get(t)
            routes += 1
            if want is None:
                expect(got == -33.0, "route %d -> %d unreachable, library gives %r" % (s, t, got), failures)
            else:
                reached += 1
                expect(abs(got - want) <= 1e-4 * max(1.0, want), "route %d -> %d: %r vs %r" % (s, t, got, want), failures)
    k.NWUnLoad()
    print("%d links, %d nodes, %d routes (%d reachable), %d mismatches" % (links, nodes, routes, reached, len(failures)))
    if reached < routes // 2:
        failures.append("too few reachable pairs to mean anything")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--prepare":
        print(prepare_attributes(sys.argv[2], sys.argv[3]), "records written")
        sys.exit(0)
    if len(sys.argv) != 4:
        print(__doc__)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
