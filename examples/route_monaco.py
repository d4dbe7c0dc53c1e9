#!/usr/bin/env python3
"""korvo from Python with ctypes (standard library only).

    python3 examples/route_monaco.py [LIBRARY] [DATA_DIR] [OUT_DIR]

Builds a network from the OpenStreetMap roads of Monaco
((c) OpenStreetMap contributors, ODbL 1.0), loads it with road classes,
speeds and one-way streets, snaps two places and prints the shortest and the
fastest route between them.
"""
import ctypes
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# Road class per OSM highway value, and the speed of each class in km/h.
CLASSES = {
    "motorway": (1, 90), "trunk": (2, 70), "primary": (3, 50), "secondary": (4, 45),
    "tertiary": (5, 40), "motorway_link": (6, 50), "trunk_link": (6, 40), "primary_link": (6, 35),
    "secondary_link": (6, 35), "tertiary_link": (6, 30), "unclassified": (7, 30),
    "residential": (8, 30), "living_street": (9, 10), "service": (10, 15),
}
OTHER_CLASS, OTHER_KMH = 11, 20


class KorvoError(RuntimeError):
    pass


# int32_t callback(int32_t percent, const char* text, void* user); non-zero cancels.
PROGRESS = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_int32, ctypes.c_char_p, ctypes.c_void_p)


@PROGRESS
def show_progress(percent, text, _user):
    """Long steps redraw one line on stderr while they run (only on a terminal)."""
    if sys.stderr.isatty():
        if percent < 0:
            sys.stderr.write("\r%60s\r" % "")
        else:
            sys.stderr.write("\r  %-36s %3d %%" % (text.decode(errors="replace"), percent))
        sys.stderr.flush()
    return 0


def load_library(path):
    kv = ctypes.CDLL(path)
    i32, f64, cstr = ctypes.c_int32, ctypes.c_double, ctypes.c_char_p
    p_i32, p_f64 = ctypes.POINTER(ctypes.c_int32), ctypes.POINTER(ctypes.c_double)
    signatures = {
        "ErrorMsg": (cstr, [i32]),
        "SetDirectory": (None, [cstr]),
        "SetCoord": (None, [i32]),
        "SetUnit": (None, [i32]),
        "NWCreateSHP": (i32, [cstr, i32, cstr]),
        "NWLoad": (i32, [cstr]),
        "NWUnLoad": (None, []),
        "NodeMax": (i32, []),
        "LinkMax": (i32, []),
        "NetworkLength": (f64, []),
        "AttributeCreate": (i32, [cstr]),
        "AttributeLoad": (i32, [i32]),
        "SetSpeed": (None, [i32, f64]),
        "RoadNameCreate2": (i32, [i32, cstr, cstr, cstr, i32, i32]),
        "RoadNameLoad": (i32, [i32, i32]),
        "RoadName1_Get": (cstr, [i32, i32, p_i32]),
        "Coordinate2Node": (i32, [f64, f64, p_i32, p_f64]),
        "SetShortest": (None, []),
        "SetFastest": (None, []),
        "Route": (f64, [cstr, i32, i32]),
        "RouteFind": (i32, [i32]),
        "RouteGetLink": (i32, [i32]),
        "GetNodeExtra": (f64, [i32]),
        "ExtraVarCreate": (i32, []),
        "SetProgressCallback": (None, [PROGRESS, ctypes.c_void_p]),
    }
    for name, (restype, argtypes) in signatures.items():
        fn = getattr(kv, name)
        fn.restype = restype
        fn.argtypes = argtypes
    return kv


def check(kv, code, what):
    if code < 0:
        raise KorvoError("%s failed with %d: %s" % (what, code, kv.ErrorMsg(int(code)).decode()))
    return code


def read_dbf(path):
    """Records of a dBase table as dicts of stripped text (enough for the OSM tags)."""
    with open(path, "rb") as f:
        data = f.read()
    records, header_len, record_len = struct.unpack_from("<IHH", data, 4)
    fields, offset, p = [], 1, 32
    while p + 32 <= header_len and data[p] != 0x0D:
        name = data[p:p + 11].split(b"\0")[0].decode("ascii")
        width = data[p + 16]
        fields.append((name, offset, width))
        offset += width
        p += 32
    rows = []
    for r in range(records):
        base = header_len + r * record_len
        rows.append({n: data[base + o:base + o + w].decode("utf-8", "replace").strip() for n, o, w in fields})
    return rows


def attribute_word(row):
    road_class = CLASSES.get(row.get("highway", ""), (OTHER_CLASS, OTHER_KMH))[0]
    bits = 0
    if row.get("junction") == "roundabout":
        bits |= 512 | 2048
    if row.get("oneway") in ("yes", "1", "true"):
        bits |= 512
    if row.get("oneway") in ("-1", "reverse"):
        bits = (bits & ~512) | 1024
    return road_class | bits


def route(kv, a, b, fastest):
    (kv.SetFastest if fastest else kv.SetShortest)()
    cost = kv.Route(b"", a, b)
    check(kv, int(cost) if cost < 0 else 0, "Route")
    extra = kv.GetNodeExtra(b)
    km, minutes = (extra, cost) if fastest else (cost, extra)
    nodes = check(kv, kv.RouteFind(b), "RouteFind")
    streets = []
    for i in range(nodes - 1, 0, -1):  # the list runs from the target back to the source
        link = abs(kv.RouteGetLink(i))
        err = ctypes.c_int32(0)
        name = kv.RoadName1_Get(1, link, ctypes.byref(err))
        name = name.decode("utf-8", "replace").strip() if name and err.value == 0 else ""
        if name and (not streets or streets[-1] != name):
            streets.append(name)
    return km, minutes, nodes, streets


def main():
    lib = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "libkorvo.so")
    data = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "data", "roads-monaco"))
    out = sys.argv[3] if len(sys.argv) > 3 else os.path.join(ROOT, "out", "python")
    network = os.path.join(out, "network")
    os.makedirs(network, exist_ok=True)
    dbf = os.path.join(data, "shp", "monaco_links.dbf")

    kv = load_library(lib)
    kv.SetDirectory(network.encode())
    kv.SetCoord(10)  # longitude/latitude
    kv.SetUnit(0)    # kilometres
    kv.SetProgressCallback(show_progress, None)
    check(kv, kv.NWCreateSHP(os.path.join(data, "shp", "monaco_links").encode(), 0, b""), "NWCreateSHP")

    with open(os.path.join(network, "attributes.txt"), "w") as f:
        for row in read_dbf(dbf):
            f.write("%d\n" % attribute_word(row))
    check(kv, kv.AttributeCreate(b"attributes.txt"), "AttributeCreate")
    check(kv, kv.NWLoad(b""), "NWLoad")
    for road_class, kmh in set(CLASSES.values()) | {(OTHER_CLASS, OTHER_KMH)}:
        kv.SetSpeed(road_class, kmh)
    check(kv, kv.AttributeLoad(1), "AttributeLoad")
    check(kv, kv.ExtraVarCreate(), "ExtraVarCreate")  # keep the second value (time or distance) per node
    check(kv, kv.RoadNameCreate2(1, dbf.encode(), b"name", b"", 0, 0), "RoadNameCreate2")
    check(kv, kv.RoadNameLoad(1, 1), "RoadNameLoad")
    print("network: %d nodes, %d links, %.2f km" % (kv.NodeMax(), kv.LinkMax(), kv.NetworkLength()))

    ends = []
    for lon, lat in ((7.41977, 43.73906), (7.42818, 43.73940)):
        node, dist = ctypes.c_int32(0), ctypes.c_double(0)
        check(kv, kv.Coordinate2Node(lon, lat, ctypes.byref(node), ctypes.byref(dist)), "Coordinate2Node")
        ends.append(node.value)

    s_km, s_min, s_nodes, s_streets = route(kv, ends[0], ends[1], fastest=False)
    f_km, f_min, f_nodes, f_streets = route(kv, ends[0], ends[1], fastest=True)
    print("shortest: %.3f km, %.2f min, %d nodes via %s" % (s_km, s_min, s_nodes, " -> ".join(s_streets)))
    print("fastest:  %.3f km, %.2f min, %d nodes via %s" % (f_km, f_min, f_nodes, " -> ".join(f_streets)))
    print("result: from=%d to=%d shortest_km=%.6f fastest_min=%.6f" % (ends[0], ends[1], s_km, f_min))
    kv.NWUnLoad()


if __name__ == "__main__":
    try:
        main()
    except KorvoError as e:
        print("error: %s" % e)
        sys.exit(1)
