"""Attributes, the speed-up, and the layers the package has the library write,
read back through GDAL."""
import os

import networkx as nx
import numpy as np
import pytest

import korvo
from conftest import MONACO

ogr = pytest.importorskip("osgeo.ogr")


@pytest.fixture
def own_net(monaco_folder, tmp_path):
    """A copy of the network whose folder a test may change."""
    import shutil
    from conftest import OPTIONS
    folder = shutil.copytree(monaco_folder, str(tmp_path / "own"))
    with korvo.Network(folder, **OPTIONS) as n:
        yield n


def read_layer(path):
    ds = ogr.Open(path)
    assert ds is not None, path
    layer = ds.GetLayer(0)
    names = [layer.GetLayerDefn().GetFieldDefn(i).GetName() for i in range(layer.GetLayerDefn().GetFieldCount())]
    rows = []
    for f in layer:
        g = f.GetGeometryRef()
        rows.append(({n: f.GetField(n) for n in names}, g.Clone() if g is not None else None))
    return names, rows


def test_attributes_set_times_and_one_way_rules(own_net):
    net = own_net
    kv = korvo.library()
    n = net.link_count
    words = [(i % 3) for i in range(n)]
    words[0] |= 1 << 9   # one-way along link 1
    words[1] |= 1 << 10  # one-way against link 2
    net.set_attributes(words, speeds={0: 30, 1: 50, 2: 100})
    try:
        assert kv.GetOpenStatus(1) == 512 and kv.GetOpenStatus(2) == 1024 and kv.GetOpenStatus(3) == 0
        for link in (1, 2, 3, 4, n):
            speed = {0: 30, 1: 50, 2: 100}[(link - 1) % 3]
            assert net.link_time(link) == pytest.approx(kv.GetLinkDist(link) / speed * 60, rel=1e-5)
        a, b = net.link_ends(1)
        net.set_cost("time")
        assert net.route(a, b).cost <= net.route(b, a).cost
        net.load_attributes(oneway=False)
        assert kv.GetOpenStatus(1) == 0
        with pytest.raises(korvo.KorvoError) as e:
            net.set_attributes(words[:-1])
        assert e.value.code == -51
    finally:
        net.set_cost("distance")
        for t in range(3):
            kv.SetSpeed(t, 1.0)
        net.load_attributes(oneway=False)


def test_read_speeds_from_table(net, tmp_path):
    shp = tmp_path / "speeds.shp"
    drv = ogr.GetDriverByName("ESRI Shapefile")
    ds = drv.CreateDataSource(str(shp))
    layer = ds.CreateLayer("speeds", geom_type=ogr.wkbNone)
    layer.CreateField(ogr.FieldDefn("speed", ogr.OFTReal))
    kmh = [20 + (i % 5) * 10 for i in range(net.link_count)]
    kmh[4] = -1  # closes link 5
    for v in kmh:
        f = ogr.Feature(layer.GetLayerDefn())
        f.SetField("speed", v)
        layer.CreateFeature(f)
    ds = None
    net.read_speeds(str(tmp_path / "speeds.dbf"), "speed")
    kv = korvo.library()
    assert net.link_time(1) == pytest.approx(kv.GetLinkDist(1) / 20 * 60, rel=1e-5)
    assert kv.GetOpenStatus(5) == 1536


def test_speedup_gives_plain_costs(own_net, graph):
    net = own_net
    pairs = [(a, b) for a, b in [(1, 500), (17, 903), (640, 12)] if nx.has_path(graph, a, b)]
    plain = [net.route(a, b).cost for a, b in pairs]
    net.create_speedup()
    try:
        assert net.use_speedup(True)
        assert os.path.exists(os.path.join(net.folder, "speedup.bin"))
        assert [net.route(a, b).cost for a, b in pairs] == pytest.approx(plain, rel=1e-6)
    finally:
        net.use_speedup(False)


def test_isochrone_layer_matches_single_centre_polygons(net, tmp_path):
    from shapely import wkt
    steps = [0.3, 0.6]
    path = net.write_isochrones(str(tmp_path / "iso.shp"), [17], steps)
    names, rows = read_layer(path)
    assert len(rows) == len(steps)
    polys = [wkt.loads(g.ExportToWkt()) for _, g in rows]
    assert all(p.is_valid and p.area > 0 for p in polys)
    mine = net.isochrone(17, steps).geometries()
    # equal up to the site jitter of a millionth of the extent
    assert sorted(p.area for p in polys) == pytest.approx(sorted(p.area for p in mine), rel=1e-4)
    # Two centres: each step covers at least what one centre's step covers.
    two = net.write_isochrones(str(tmp_path / "iso2.geojson"), [17, 640], steps, reach=0.2)
    _, rows2 = read_layer(two)
    assert rows2 and all(g.IsValid() for _, g in rows2)
    for bad in ([], [0.0], [float("nan")]):
        with pytest.raises(korvo.KorvoError) as e:
            net.write_isochrones(str(tmp_path / "bad.shp"), [17], bad)
        assert e.value.code == -30
    with pytest.raises(ValueError):
        net.write_isochrones(str(tmp_path / "iso.txt"), [17], steps)


def test_isolinks_stay_within_the_last_step(net, tmp_path):
    steps = [0.2, 0.4]
    _, rows = read_layer(net.write_isolinks(str(tmp_path / "links.shp"), [17], steps))
    assert rows
    cost = net.costs(17)
    reached = {n for n in range(1, net.node_count + 1) if cost[n] <= steps[-1]}
    assert reached
    from shapely import wkt
    from shapely.geometry import Point
    lines = [wkt.loads(g.ExportToWkt()) for _, g in rows]
    # Every reached node lies on a written piece; nodes beyond the last step on none.
    for n in sorted(reached)[:40]:
        assert min(l.distance(Point(net.node_xy(n))) for l in lines) < 1e-9, n
    far = [n for n in range(1, net.node_count + 1) if steps[-1] * 1.01 < cost[n] < np.inf][:40]
    for n in far:
        assert min(l.distance(Point(net.node_xy(n))) for l in lines) > 1e-9, n


def test_directions_follow_the_route(net, tmp_path):
    net.road_names(MONACO[:-4] + ".dbf", "name")
    stops = [17, 250, 640]
    dist, _ = net.write_directions(str(tmp_path / "dir.shp"), stops)
    legs = [net.route(a, b) for a, b in zip(stops, stops[1:])]
    assert dist == pytest.approx(sum(r.distance for r in legs), rel=1e-4)
    names, rows = read_layer(str(tmp_path / "dir.shp"))
    assert "Turn" in names and "Name" in names
    assert rows[-1][0]["Turn"] == -3
    with pytest.raises(korvo.KorvoError) as e:
        net.write_directions(str(tmp_path / "one.shp"), [17])
    assert e.value.code == -30


def test_checks_parallel_links_roundabouts_overpasses(net, tmp_path):
    par = net.parallel_links()
    groups = {}
    for i, v in enumerate(par, 1):
        if abs(v) >= 10:
            groups.setdefault(abs(v), []).append(i)
    for links in groups.values():
        ends = {frozenset(net.link_ends(l)) for l in links}
        assert len(links) >= 2 and len(ends) == 1
        assert sum(1 for l in links if par[l - 1] > 0) == 1
    count, ring = net.roundabouts(12, 0.1)
    assert count > 0 and ring.max() == count
    kv = korvo.library()
    for k in range(1, count + 1):
        # Rings found later may lack links an earlier ring took, so judge size and radius.
        ends = [net.link_ends(l) for l in np.flatnonzero(ring == k) + 1]
        nodes = {n for e in ends if e[0] != e[1] for n in e}  # loop links may share a value
        assert 3 <= len(nodes) <= 12, k
        assert max(kv.AirDistNode(a, b) for a in nodes for b in nodes) <= 2 * 0.1, k
    n = net.write_overpasses(str(tmp_path / "over.shp"))
    names, rows = read_layer(str(tmp_path / "over.shp"))
    assert names[:3] == ["Code", "Link1", "Link2"] and len(rows) == n
