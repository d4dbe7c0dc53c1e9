"""The package on the Monaco roads against the raw exports and networkx."""
import ctypes
import math
import os
import subprocess
import sys

import networkx as nx
import numpy as np
import pytest

import korvo
from conftest import MONACO, OPTIONS

PAIRS = [(1, 500), (17, 903), (250, 251), (640, 12), (333, 333)]


def reachable_pairs(graph):
    return [(a, b) for a, b in PAIRS if nx.has_path(graph, a, b)]


def test_route_matches_oracle_and_raw_exports(net, graph):
    kv = korvo.library()
    for a, b in reachable_pairs(graph):
        r = net.route(a, b)
        want = nx.dijkstra_path_length(graph, a, b, weight="d")
        assert r.cost == pytest.approx(want, rel=1e-5, abs=1e-6)
        assert r.cost == kv.Route(b"", a, b)  # nothing lost on the way
        assert r.nodes[0] == a and r.nodes[-1] == b and len(r.links) == len(r.nodes) - 1
        for (u, v), link in zip(zip(r.nodes, r.nodes[1:]), r.links):
            ends = (kv.Link2FromNode(abs(link)), kv.Link2ToNode(abs(link)))
            assert ends == ((u, v) if link > 0 else (v, u))
        assert r.distance == pytest.approx(r.cost, rel=1e-5, abs=1e-6)
        assert r.coords[0] == net.node_xy(a) and r.coords[-1] == net.node_xy(b)


def test_route_geometry_forms():
    from shapely.geometry import LineString
    r = korvo.Route(1, 2, 1.0, 1.0, 1.0, [1, 2], [5], [(0.0, 0.0), (1.0, 1.0)])
    assert isinstance(r.geometry, LineString) and r.geometry.length == pytest.approx(math.sqrt(2))
    assert r.__geo_interface__ == {"type": "LineString", "coordinates": [(0.0, 0.0), (1.0, 1.0)]}


def test_route_by_coordinates_snaps_to_nearest_nodes(net):
    a, b = (7.41977, 43.73906), (7.42818, 43.73940)
    na, nb = net.snap(*a)[0], net.snap(*b)[0]
    node, dist = ctypes.c_int32(), ctypes.c_double()
    korvo.library().Coordinate2Node(a[0], a[1], ctypes.byref(node), ctypes.byref(dist))
    assert node.value == na
    r = net.route(a, b)
    assert (r.source, r.target) == (na, nb)
    assert r.cost == net.route(na, nb).cost


def test_costs_to_all_nodes_match_oracle(net, graph):
    source = 17
    got = net.costs(source)
    assert got.shape == (net.node_count + 1,) and np.isinf(got[0])
    want = nx.single_source_dijkstra_path_length(graph, source, weight="d")
    for node in range(1, net.node_count + 1):
        if node in want:
            assert got[node] == pytest.approx(want[node], rel=1e-5, abs=1e-6), node
        else:
            assert np.isinf(got[node]), node
    assert len(want) < net.node_count  # Monaco has parts the source cannot reach
    limit = float(np.median(got[np.isfinite(got)]))
    capped = net.costs(source, max_cost=limit)
    assert np.all(np.isinf(capped[got > limit * 1.0001]))
    assert np.array_equal(capped[got <= limit * 0.9999], got[got <= limit * 0.9999])
    assert np.array_equal(net.costs(source, targets=[5, 1, 5]), got[[5, 1, 5]])


def test_matrix_rows_equal_one_to_all_costs(net):
    sources, targets = [1, 640, 17, 1], [900, 3, 640, 17, 250]
    m = net.matrix(sources, targets)
    assert m.shape == (4, 5)
    for i, s in enumerate(sources):
        assert np.array_equal(m[i], net.costs(s)[targets])


def test_isochrone_polygons_hold_reached_nodes(net):
    from shapely.geometry import Point
    centre, steps = 17, [0.3, 0.6, 0.9]
    iso = net.isochrone(centre, steps)
    assert [f["properties"]["cost_end"] for f in iso.features] == steps
    polys = iso.geometries()
    assert all(p.is_valid and p.area > 0 for p in polys)
    for small, big in zip(polys, polys[1:]):
        assert small.difference(big.buffer(1e-6)).area < 1e-12
    cost = net.costs(centre)
    for step, poly in zip(steps, polys):
        reached = [n for n in range(1, net.node_count + 1) if cost[n] <= step]
        assert reached and all(poly.buffer(1e-6).contains(Point(net.node_xy(n))) for n in reached)
    bands = net.isochrone(centre, steps, bands=True)
    assert [f["properties"]["cost_start"] for f in bands.features] == [0.0, 0.3, 0.6]
    b = bands.geometries()
    assert b[0].intersection(b[1]).area < 1e-12
    assert b[0].union(b[1]).area == pytest.approx(polys[1].area, rel=1e-6)


def test_isochrone_geodataframe_in_network_crs(net):
    gpd = pytest.importorskip("geopandas")
    frame = net.isochrone(17, [0.5, 1.0]).to_geodataframe()
    assert isinstance(frame, gpd.GeoDataFrame) and len(frame) == 2
    assert frame.crs.to_epsg() == 4326
    assert list(frame["cost_end"]) == [0.5, 1.0]


def test_tour_visits_every_stop_once(net, graph):
    stops = [n for n in (17, 250, 640, 900, 1, 333) if nx.has_path(graph, 17, n)]
    t = net.tour(stops)
    assert t.order[0] == 0 and sorted(t.order) == list(range(len(stops)))
    m = net.matrix(stops, stops)
    legs = list(zip(t.order, t.order[1:] + t.order[:1]))
    sym = sum((m[i, j] + m[j, i]) / 2 for i, j in legs)  # the tour solver symmetrises
    assert t.cost == pytest.approx(sym, rel=1e-5)


def test_vehicle_routes_respect_capacity(net, graph):
    comp = nx.node_connected_component(graph, 17)
    customers = sorted(comp)[5:60:6]
    demands = [1, 2, 1, 3, 1, 2, 2, 1, 1, 2][:len(customers)]
    v = net.vehicle_routes(17, customers, demands, capacity=4)
    assert sorted(c for r in v.routes for c in r) == list(range(len(customers)))
    for r, load in zip(v.routes, v.loads):
        assert load == sum(demands[c] for c in r) <= 4
    assert v.total_cost == pytest.approx(sum(v.costs), rel=1e-6)


def test_checks_match_graph_components(net, graph):
    count, parts = net.subnetworks()
    kv = korvo.library()
    # Links of length 0 join nothing for the check; a loop link is a part of its own.
    linked = nx.Graph([(kv.Link2FromNode(k), kv.Link2ToNode(k)) for k in range(1, net.link_count + 1)
                       if kv.GetLinkDist(k) > 0])
    assert count == nx.number_connected_components(linked) - 1
    by_component = {}
    for link in range(1, net.link_count + 1):
        a = kv.Link2FromNode(link)
        if kv.GetLinkDist(link) > 0:
            comp = min(nx.node_connected_component(linked, a))
            by_component.setdefault(comp, set()).add(int(parts[link - 1]))
    assert all(len(v) == 1 for v in by_component.values())
    assert len(net.one_way_traps()) == 0  # no one-way attributes loaded
    assert set(np.unique(net.dead_ends())) <= {0, 1, 2}


@pytest.mark.parametrize("call, code", [
    (lambda n: n.route(1, 10 ** 7), -30),
    (lambda n: n.route(0, 5), -30),
    (lambda n: n.costs(-4), -30),
    (lambda n: n.isochrone(17, [0.0]), -30),
    (lambda n: n.tour([17]), -30),
    (lambda n: n.node_xy(10 ** 6), -30),
])
def test_errors_carry_code_and_message(net, call, code):
    with pytest.raises(korvo.KorvoError) as e:
        call(net)
    assert e.value.code == code
    assert e.value.message == korvo.library().ErrorMsg(code).decode()


def test_unreachable_route(net, graph):
    a = 17
    b = next(n for n in graph if not nx.has_path(graph, a, n))
    with pytest.raises(korvo.KorvoError) as e:
        net.route(a, b)
    assert e.value.code == -33


def test_one_network_per_process(monaco_folder, tmp_path):
    first = korvo.Network(monaco_folder, **OPTIONS)
    second = korvo.Network(monaco_folder, **OPTIONS)
    assert first.closed and not second.closed
    with pytest.raises(korvo.KorvoError) as e:
        first.route(1, 2)
    assert e.value.code == -10
    first.close()  # closing the replaced one leaves the current one loaded
    assert second.route(17, 250).cost > 0
    second.close()
    assert korvo.library().NWLoaded() == 0
    with pytest.raises(korvo.KorvoError) as e:
        korvo.Network(str(tmp_path), **OPTIONS)  # a folder without a network
    assert e.value.code < 0 and korvo.library().NWLoaded() == 0
    with pytest.raises(FileNotFoundError):
        korvo.Network(str(tmp_path / "missing"))
    with pytest.raises(ValueError):
        korvo.Network(monaco_folder, coord="furlong")


def test_progress_callback_and_cancel(tmp_path):
    seen = []
    net = korvo.Network.create(MONACO, str(tmp_path / "a"), progress=lambda p, t: seen.append((p, t)), **OPTIONS)
    net.close()
    assert any(p == 100 for p, _ in seen) and any(t for _, t in seen)
    with pytest.raises(korvo.KorvoError) as e:
        korvo.Network.create(MONACO, str(tmp_path / "b"), progress=lambda p, t: p >= 10, **OPTIONS)
    assert e.value.code == -50

    class Bar:  # what a tqdm bar offers
        n, top, texts = 0, 0, []

        def update(self, k):
            self.n += k
            self.top = max(self.top, self.n)

        def set_description_str(self, text, refresh=True):
            self.texts.append(text)

    bar = Bar()
    korvo.Network.create(MONACO, str(tmp_path / "c"), progress=bar, **OPTIONS).close()
    assert bar.top == 100 and bar.texts


def test_library_lookup_order(tmp_path):
    code = "import korvo; print(korvo.library_path())"
    env = dict(os.environ, KORVO_LIBRARY=str(tmp_path / "nothing.so"))
    run = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)
    assert run.returncode != 0 and "KORVO_LIBRARY" in run.stderr
    env["KORVO_LIBRARY"] = os.environ["KORVO_LIBRARY"]
    run = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True)
    assert run.stdout.strip() == os.environ["KORVO_LIBRARY"]
