"""Geometry as GeoJSON mappings, the shapefile layers the library writes, and
the optional shapely and geopandas conversions (imported only when asked for)."""
import struct

__all__ = ["line_mapping", "read_polygon_layer", "to_shape", "has_shapely", "frame"]


def line_mapping(coords):
    return {"type": "LineString", "coordinates": [tuple(c) for c in coords]}


def has_shapely():
    try:
        import shapely.geometry  # noqa: F401
    except ImportError:
        return False
    return True


def to_shape(mapping):
    """A shapely geometry from a GeoJSON mapping."""
    from shapely.geometry import shape
    return shape(mapping)


def _ring_area(ring):
    a = 0.0
    for (x1, y1), (x2, y2) in zip(ring, ring[1:]):
        a += x1 * y2 - x2 * y1
    return a / 2


def _read_dbf(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 32:
        raise ValueError("%s: not a dBase table" % path)
    count, header_len, record_len = struct.unpack_from("<IHH", data, 4)
    fields, offset, p = [], 1, 32
    while p + 32 <= header_len and data[p] != 0x0D:
        name = data[p:p + 11].split(b"\0")[0].decode("ascii", "replace")
        fields.append((name, chr(data[p + 11]), offset, data[p + 16]))
        offset += data[p + 16]
        p += 32
    rows = []
    for r in range(count):
        base = header_len + r * record_len
        row = {}
        for name, kind, o, w in fields:
            text = data[base + o:base + o + w].decode("utf-8", "replace").strip()
            if kind in "NF":
                try:
                    row[name] = float(text)
                except ValueError:
                    row[name] = None
            else:
                row[name] = text
        rows.append(row)
    return rows


def _polygon_records(path):
    """GeoJSON Polygon or MultiPolygon mappings of a polygon shapefile: outer
    rings are clockwise, holes counter-clockwise and follow their outer ring."""
    with open(path, "rb") as f:
        data = f.read()
    out, pos = [], 100
    while pos + 8 <= len(data):
        (words,) = struct.unpack_from(">i", data, pos + 4)
        rec = data[pos + 8:pos + 8 + 2 * words]
        pos += 8 + 2 * words
        (kind,) = struct.unpack_from("<i", rec, 0)
        if kind == 0:
            out.append(None)
            continue
        nparts, npoints = struct.unpack_from("<ii", rec, 36)
        parts = list(struct.unpack_from("<%di" % nparts, rec, 44)) + [npoints]
        xy = struct.unpack_from("<%dd" % (2 * npoints), rec, 44 + 4 * nparts)
        polys = []
        for a, b in zip(parts, parts[1:]):
            ring = [(xy[2 * i], xy[2 * i + 1]) for i in range(a, b)]
            if _ring_area(ring) <= 0 or not polys:
                polys.append([ring])
            else:
                polys[-1].append(ring)
        if len(polys) == 1:
            out.append({"type": "Polygon", "coordinates": polys[0]})
        else:
            out.append({"type": "MultiPolygon", "coordinates": polys})
    return out


def read_polygon_layer(base):
    """(properties, geometry mapping) per record of base.shp / base.dbf."""
    return list(zip(_read_dbf(base + ".dbf"), _polygon_records(base + ".shp")))


def frame(features, crs):
    """A GeoDataFrame from GeoJSON features (geopandas is optional)."""
    import geopandas
    return geopandas.GeoDataFrame.from_features(features, crs=crs)
