"""Every korvo algorithm through processing.run on the Monaco roads, against
the library's own results through the Python package."""
import contextlib
import math

import pytest

import korvo
from conftest import MONACO

OPTIONS = {"coord": "latlong", "unit": "km"}


@contextlib.contextmanager
def package_net(folder, cost="distance"):
    """The plugin-built network as the package sees it: one-way rules on."""
    with korvo.Network(folder, **OPTIONS) as net:
        net.load_attributes(oneway=True)
        net.set_cost(cost)
        yield net


def point_layer(coords, crs="EPSG:4326", fields=()):
    from qgis.core import QgsFeature, QgsField, QgsGeometry, QgsPointXY, QgsVectorLayer
    from qgis.PyQt.QtCore import QVariant
    layer = QgsVectorLayer("Point?crs=%s" % crs, "points", "memory")
    pr = layer.dataProvider()
    pr.addAttributes([QgsField(name, QVariant.Double if isinstance(vals[0], float) else QVariant.Int)
                      for name, vals in fields])
    layer.updateFields()
    for i, (x, y) in enumerate(coords):
        f = QgsFeature(layer.fields())
        f.setGeometry(QgsGeometry.fromPointXY(QgsPointXY(x, y)))
        f.setAttributes([vals[i] for _, vals in fields])
        pr.addFeature(f)
    return layer


def run(alg, params):
    import processing
    return processing.run("korvo:" + alg, params)


@pytest.fixture(scope="module")
def places(monaco):
    """Nodes of the main part, reachable both ways under the one-way rules, and their coordinates."""
    with package_net(monaco) as net:
        out_ = net.costs(17)
        picks = []
        for n in (17, 250, 640, 900, 1, 333, 500, 120, 700):
            if math.isfinite(out_[n]) and math.isfinite(net.costs(n)[17]):
                picks.append(n)
        return [(n, net.node_xy(n)) for n in picks[:6]]


def test_build_network_one_way_rules_and_counts(monaco):
    from qgis.core import QgsVectorLayer
    src = QgsVectorLayer(MONACO, "roads", "ogr")
    oneway = [str(f["oneway"] or "") for f in src.getFeatures()]
    with package_net(monaco) as net:
        kv = korvo.library()
        assert net.node_count == 947
        # Loop links stay two-way whatever their rule.
        status = [kv.GetOpenStatus(link) if len(set(net.link_ends(link))) == 2 else None
                  for link in range(1, net.link_count + 1)]
    oneway = [o if s is not None else "loop" for s, o in zip(status, oneway)]
    assert oneway.count("yes") > 500 and oneway.count("-1") + oneway.count("") > 500
    assert all(s == 512 for s, o in zip(status, oneway) if o == "yes")
    assert all(s == 1024 for s, o in zip(status, oneway) if o == "-1")
    assert all(s == 0 for s, o in zip(status, oneway) if o in ("", "no"))


def test_build_network_classes_speeds_and_projected_crs(qgis_app, monaco, places, tmp_path):
    import processing
    from qgis.core import QgsField
    from qgis.PyQt.QtCore import QVariant
    roads = processing.run("native:reprojectlayer", {"INPUT": MONACO, "TARGET_CRS": "EPSG:32632",
                                                     "OUTPUT": "memory:"})["OUTPUT"]
    roads.startEditing()
    roads.addAttribute(QgsField("cls", QVariant.Int))
    roads.addAttribute(QgsField("kmh", QVariant.Double))
    for i, f in enumerate(roads.getFeatures()):
        roads.changeAttributeValue(f.id(), roads.fields().indexOf("cls"), i % 2)
        roads.changeAttributeValue(f.id(), roads.fields().indexOf("kmh"), 30.0 + 10 * (i % 3))
    roads.commitChanges()

    by_class = str(tmp_path / "class")
    run("buildnetwork", {"INPUT": roads, "CLASS_FIELD": "cls", "CLASS_SPEEDS": "0:30, 1:60", "FOLDER": by_class})
    by_speed = str(tmp_path / "speed")
    run("buildnetwork", {"INPUT": roads, "SPEED_FIELD": "kmh", "FOLDER": by_speed})
    # The networks are in metres; their distances in km, their times from the fields.
    for folder, speed in ((by_class, lambda i: (30.0, 60.0)[i % 2]), (by_speed, lambda i: 30.0 + 10 * (i % 3))):
        with korvo.Network(folder, coord="m", unit="km") as net:
            kv = korvo.library()
            if folder == by_class:
                net.load_attributes(oneway=False, speeds={0: 30, 1: 60})
            else:
                net.read_speeds(folder + "/korvo_links.dbf", "speed")
            for link in (1, 2, 3, 500, 1170):
                assert net.link_time(link) == pytest.approx(kv.GetLinkDist(link) / speed(link - 1) * 60, rel=1e-5)
    # Points in longitude/latitude reach the projected network transformed.
    (a, pa), (b, pb) = places[0], places[1]
    geo = run("route", {"NETWORK": by_speed, "START": "%r,%r [EPSG:4326]" % pa, "END": "%r,%r [EPSG:4326]" % pb,
                        "OUTPUT": "memory:"})
    with korvo.Network(monaco, **OPTIONS) as net:
        want = net.route(a, b).distance  # the same roads without one-way rules
    assert geo["LENGTH"] == pytest.approx(want, rel=3e-3)

    with pytest.raises(Exception):
        run("buildnetwork", {"INPUT": MONACO, "CLASS_FIELD": "cls", "FOLDER": str(tmp_path / "bad")})
    with pytest.raises(Exception, match="class:speed"):
        run("buildnetwork", {"INPUT": roads, "CLASS_FIELD": "cls", "CLASS_SPEEDS": "fast", "FOLDER": str(tmp_path / "b")})


@pytest.mark.parametrize("cost", [0, 1])
def test_route_between_points_and_along_stops(monaco, places, cost):
    (a, pa), (b, pb), (c, pc) = places[:3]
    from qgis.core import QgsCoordinateReferenceSystem, QgsCoordinateTransform, QgsPointXY, QgsProject
    tr = QgsCoordinateTransform(QgsCoordinateReferenceSystem("EPSG:4326"), QgsCoordinateReferenceSystem("EPSG:3857"),
                                QgsProject.instance())
    sa, sb = tr.transform(QgsPointXY(*pa)), tr.transform(QgsPointXY(*pb))
    res = run("route", {"NETWORK": monaco, "START": "%r,%r [EPSG:3857]" % (sa.x(), sa.y()),
                        "END": "%r,%r [EPSG:3857]" % (sb.x(), sb.y()), "COST": cost,
                        "OUTPUT": "memory:", "DIRECTIONS": "memory:"})
    stops = point_layer([pc, pb, pa], fields=[("seq", [3, 2, 1])])  # out of order: the field decides
    legs = run("route", {"NETWORK": monaco, "STOPS": stops, "ORDER_FIELD": "seq", "COST": cost, "OUTPUT": "memory:"})
    with package_net(monaco, "time" if cost else "distance") as net:
        ab, bc = net.route(a, b), net.route(b, c)
    assert res["COST"] == pytest.approx(ab.cost, rel=1e-6)
    assert res["LENGTH"] == pytest.approx(ab.distance, rel=1e-6) and res["TIME"] == pytest.approx(ab.time, rel=1e-6)
    (f,) = list(res["OUTPUT"].getFeatures())
    assert f.geometry().isGeosValid() and (f["from_node"], f["to_node"]) == (a, b)
    assert f.geometry().constGet().numPoints() == len(ab.coords)
    got = [(g["leg"], g["cost"]) for g in legs["OUTPUT"].getFeatures()]
    assert got == [(1, pytest.approx(ab.cost, rel=1e-6)), (2, pytest.approx(bc.cost, rel=1e-6))]
    rows = list(res["DIRECTIONS"].getFeatures())
    names = res["DIRECTIONS"].fields().names()
    assert "Turn" in names and "Name" in names and rows[-1]["Turn"] == -3
    total = "TotalTime" if cost else "TotalDist"
    # The listing rounds: distances to metres, times to whole minutes.
    assert rows[-1][total] == pytest.approx(ab.cost, abs=0.5 if cost else 1e-3)


def test_service_areas_equal_the_library_layer(monaco, places, tmp_path):
    from qgis.core import QgsVectorLayer
    centres = [places[0][1], places[3][1]]
    res = run("serviceareas", {"NETWORK": monaco, "CENTRES": point_layer(centres), "STEPS": "0.6, 0.3",
                               "COST": 0, "REACH": 0.1, "OUTPUT": "memory:"})
    with package_net(monaco) as net:
        path = net.write_isochrones(str(tmp_path / "iso.shp"), centres, [0.3, 0.6], reach=0.1)
    want = QgsVectorLayer(path, "want", "ogr")
    out = res["OUTPUT"]
    assert out.featureCount() == want.featureCount() == 2
    assert out.fields().names() == want.fields().names()
    got = sorted((f.attributes(), f.geometry().area()) for f in out.getFeatures())
    exp = sorted((f.attributes(), f.geometry().area()) for f in want.getFeatures())
    for (ga, garea), (ea, earea) in zip(got, exp):
        assert ga == ea and garea == pytest.approx(earea, rel=1e-4)  # the library's site jitter
    assert all(f.geometry().isGeosValid() for f in out.getFeatures())
    for bad in ("", "0", "-1,2", "a,b", "nan"):
        with pytest.raises(Exception, match="(?i)steps"):
            run("serviceareas", {"NETWORK": monaco, "CENTRES": point_layer(centres), "STEPS": bad, "OUTPUT": "memory:"})


def test_iso_links_equal_the_library_layer(monaco, places, tmp_path):
    from qgis.core import QgsVectorLayer
    centres = [places[0][1]]
    res = run("isolinks", {"NETWORK": monaco, "CENTRES": point_layer(centres), "STEPS": "0.2,0.4", "COST": 0,
                           "OUTPUT": "memory:"})
    with package_net(monaco) as net:
        want = QgsVectorLayer(net.write_isolinks(str(tmp_path / "l.shp"), centres, [0.2, 0.4]), "want", "ogr")
    assert res["OUTPUT"].featureCount() == want.featureCount() > 0
    assert sorted(f.attributes() for f in res["OUTPUT"].getFeatures()) == sorted(f.attributes() for f in want.getFeatures())


def test_tsp_equals_the_package_tour(monaco, places):
    pts = [xy for _, xy in places]
    res = run("tsp", {"NETWORK": monaco, "INPUT": point_layer(pts, fields=[("ref", list(range(len(pts))))]),
                      "CLOSED": True, "OUTPUT": "memory:", "TOUR": "memory:"})
    with package_net(monaco) as net:
        tour = net.tour(pts)
        closed_path = sum(net.route(x, y).cost for x, y in zip(tour.nodes, tour.nodes[1:] + tour.nodes[:1]))
    assert res["COST"] == pytest.approx(tour.cost, rel=1e-6)
    rows = sorted((f["tour_order"], f["ref"]) for f in res["OUTPUT"].getFeatures())
    assert [r for _, r in rows] == tour.order and rows[0] == (1, 0)
    (line,) = list(res["TOUR"].getFeatures())
    # The solver may count a one-way network's costs both ways alike; the line carries its own.
    assert line.geometry().isGeosValid() and line["cost"] == pytest.approx(closed_path, rel=1e-5)


def test_vrp_equals_the_package_routes(monaco, places):
    depot, customers = places[0][1], [xy for _, xy in places[1:]]
    demand = [1.0, 2.0, 1.0, 1.0, 2.0][:len(customers)]
    res = run("vrp", {"NETWORK": monaco, "DEPOT": point_layer([depot]),
                      "CUSTOMERS": point_layer(customers, fields=[("demand", demand), ("ref", list(range(len(customers))))]),
                      "DEMAND_FIELD": "demand", "CAPACITY": 3, "OUTPUT": "memory:", "ROUTES": "memory:"})
    with package_net(monaco) as net:
        want = net.vehicle_routes(depot, customers, demand, 3)
    assert res["COST"] == pytest.approx(want.total_cost, rel=1e-6) and res["VEHICLES"] == len(want.routes)
    got = {}
    for f in res["OUTPUT"].getFeatures():
        got.setdefault(f["route"], []).append((f["sequence"], f["ref"]))
    assert [[r for _, r in sorted(got[k])] for k in sorted(got)] == want.routes
    for f in res["ROUTES"].getFeatures():
        assert f["load"] <= 3 and f.geometry().isGeosValid()
    with pytest.raises(Exception, match="demand"):
        run("vrp", {"NETWORK": monaco, "DEPOT": point_layer([depot]), "CUSTOMERS": point_layer(customers),
                    "DEMAND_FIELD": "nothing", "OUTPUT": "memory:"})


def test_checks_equal_the_package(monaco, tmp_path):
    res = run("checks", {"NETWORK": monaco, "OUTPUT": "memory:", "OVERPASSES": "memory:"})
    with package_net(monaco) as net:
        subnets, sub = net.subnetworks()
        dead = net.dead_ends(1)
        rings, ring = net.roundabouts(12, 0.1)
        par = net.parallel_links()
        overpasses = net.write_overpasses(str(tmp_path / "o.shp"))
    assert (res["SUBNETWORKS"], res["ROUNDABOUTS"], res["OVERPASS_COUNT"]) == (subnets, rings, overpasses)
    assert res["OVERPASSES"].featureCount() == overpasses
    rows = sorted((f["link"], f["subnet"], f["dead_end"], f["roundabout"], f["parallel"], f.geometry().isGeosValid())
                  for f in res["OUTPUT"].getFeatures())
    assert rows == [(i, sub[i - 1], dead[i - 1], ring[i - 1], par[i - 1], True) for i in range(1, 1171)]


def test_matrix_equals_the_package(monaco, places):
    from qgis.core import NULL
    origins, targets = [xy for _, xy in places[:3]], [xy for _, xy in places[2:]]
    with package_net(monaco) as net:
        # A node the others cannot reach: a target without a route.
        cost = net.costs(places[0][0])
        lone = next(n for n in range(1, net.node_count + 1) if math.isinf(cost[n]))
        targets.append(net.node_xy(lone))
        want = net.matrix([net.snap(*p)[0] for p in origins], [net.snap(*p)[0] for p in targets])
    res = run("matrix", {"NETWORK": monaco, "SOURCES": point_layer(origins), "TARGETS": point_layer(targets),
                         "TARGET_ID": "", "OUTPUT": "memory:"})
    rows = list(res["OUTPUT"].getFeatures())
    assert len(rows) == len(origins) * len(targets)
    for k, f in enumerate(rows):
        i, j = divmod(k, len(targets))
        if math.isinf(want[i, j]):
            assert f["cost"] == NULL
        else:
            assert f["cost"] == pytest.approx(want[i, j], rel=1e-6)


def test_library_errors_and_cancel(monaco, places, tmp_path):
    from qgis.core import QgsProcessingException, QgsProcessingFeedback
    import processing
    with pytest.raises(QgsProcessingException, match="Not a network folder"):
        run("route", {"NETWORK": str(tmp_path / "none"), "START": "0,0 [EPSG:4326]", "END": "1,1 [EPSG:4326]",
                      "OUTPUT": "memory:"})
    with package_net(monaco) as net:
        cost = net.costs(places[0][0])
        lone = next(n for n in range(1, net.node_count + 1) if math.isinf(cost[n]))
        far = net.node_xy(lone)
        text = korvo.library().ErrorMsg(-33).decode()
    with pytest.raises(QgsProcessingException, match=text):
        run("route", {"NETWORK": monaco, "START": "%r,%r [EPSG:4326]" % places[0][1],
                      "END": "%r,%r [EPSG:4326]" % far, "OUTPUT": "memory:"})

    class CancelLate(QgsProcessingFeedback):
        def setProgress(self, p):  # noqa: N802
            super().setProgress(p)
            if p >= 30:  # inside the library's network creation
                self.cancel()
    folder = tmp_path / "cancelled"
    with pytest.raises(QgsProcessingException):
        processing.run("korvo:buildnetwork", {"INPUT": MONACO, "FOLDER": str(folder)}, feedback=CancelLate())
    assert not (folder / "korvo_qgis.json").exists()
