"""The network of this process and what is computed on it."""
import ctypes
import math
import os
import shutil
import tempfile
import threading
from dataclasses import dataclass, field
from typing import Any, Dict, List, Optional, Sequence, Tuple, Union

import numpy as np

from . import _geo
from ._layers import LayerMixin
from ._lib import KorvoError, ProgressRelay, check, check_float, library, message

__all__ = ["Network", "Route", "Isochrone", "Tour", "VehicleRoutes", "COORD", "UNREACHED"]

# Costs are kept in single precision; an unreached node costs 1e38.
UNREACHED = 1e36

COORD = {
    "miles": 0, "km": 1, "inch": 2, "ft": 3, "yd": 4, "mm": 5, "cm": 6, "m": 7, "surveyft": 8,
    "nmi": 9, "latlong": 10, "link": 11, "chain": 12, "rod": 13, "dm": 14, "point": 15,
}
UNIT = {"km": 0, "miles": 1}
_CREATE = {".shp": "NWCreateSHP", ".mif": "NWCreateMIF", ".tab": "NWCreateTAB", ".cgf": "NWCreateCGF"}

Place = Union[int, Tuple[float, float]]

# The library holds one network per process; this is the Network that owns it.
_current_lock = threading.RLock()
_current = None


def _code(name, table, value):
    if value is None:
        return None
    if isinstance(value, str):
        try:
            return table[value.lower()]
        except KeyError:
            raise ValueError("%s must be one of %s" % (name, ", ".join(table))) from None
    return int(value)


@dataclass
class Route:
    """A route: `cost` in the cost model's terms, `distance` (network distance
    unit) and `time` (minutes) summed over its links, the node numbers from
    source to target and the signed link numbers (negative: travelled against
    the digitised direction)."""
    source: int
    target: int
    cost: float
    distance: float
    time: float
    nodes: List[int]
    links: List[int]
    coords: List[Tuple[float, float]] = field(repr=False)

    @property
    def __geo_interface__(self):
        return _geo.line_mapping(self.coords)

    @property
    def geometry(self):
        """A shapely LineString when shapely is installed, else a GeoJSON mapping."""
        m = self.__geo_interface__
        return _geo.to_shape(m) if _geo.has_shapely() else m


@dataclass
class Isochrone:
    """Polygons around one centre, one feature per cost step (or band):
    GeoJSON features with the properties `cost_start` and `cost_end`."""
    centre: int
    steps: List[float]
    features: List[Dict[str, Any]] = field(repr=False)
    crs: Optional[str] = None

    @property
    def __geo_interface__(self):
        return {"type": "FeatureCollection", "features": self.features}

    def geometries(self):
        """One shapely polygon per step (needs shapely)."""
        return [_geo.to_shape(f["geometry"]) for f in self.features]

    def to_geodataframe(self):
        """A GeoDataFrame in the network's CRS (needs geopandas)."""
        return _geo.frame(self.features, self.crs)


@dataclass
class Tour:
    """Stops in visiting order (`order` as indices into the given stops,
    `nodes` as node numbers) and the tour's cost."""
    order: List[int]
    nodes: List[int]
    cost: float


@dataclass
class VehicleRoutes:
    """Routes of a vehicle run: each a list of indices into the customers, in
    visiting order (the depot not included), with their costs and loads."""
    routes: List[List[int]]
    costs: List[float]
    loads: List[float]
    total_cost: float


class Network(LayerMixin):
    """The road network loaded in this process.

    The library holds one network and one calculation context per process, so
    opening a Network unloads the network of any other open Network object in
    this process: that object is closed and raises KorvoError (-10, "Network
    not loaded") when used. Use it as a context manager to unload at the end.
    The calculation settings (cost model, speeds, steps) belong to the process
    too and outlive a Network.

    `coord` is the coordinate unit of the network files ("latlong", "m",
    "km", ... or the library's code; the files do not record it), `unit` the
    distance unit of results ("km" or "miles"), `crs` the CRS given to
    GeoDataFrames (default: the network's EPSG code, or EPSG:4326 for
    longitude/latitude). `progress` takes a callable (percent, text) -> cancel,
    a tqdm bar, or True for a bar made here.
    """

    def __init__(self, folder: str, *, coord=None, unit=None, crs: Optional[str] = None, progress=None):
        global _current
        self._lib = library()
        self.folder = os.path.abspath(folder)
        self.options = {"coord": coord, "unit": unit, "crs": crs}
        self._closed = True
        if not os.path.isdir(self.folder):
            raise FileNotFoundError(self.folder)
        with _current_lock:
            if _current is not None:
                _current._closed = True
            _current = None
            kv = self._lib
            kv.SetDirectory((self.folder + os.sep).encode())
            c, u = _code("coord", COORD, coord), _code("unit", UNIT, unit)
            if c is not None:
                kv.SetCoord(c)
            if u is not None:
                kv.SetUnit(u)
            with ProgressRelay(progress):
                check(kv.NWLoad(b""), "NWLoad")
            self._closed = False
            _current = self
        self._crs = crs
        self._extra = False

    @classmethod
    def create(cls, source: str, folder: str, *, coord=None, unit=None, coordsys: str = "",
               node_file: bool = False, crs: Optional[str] = None, progress=None) -> "Network":
        """Builds a network folder from a line file (.shp, .mif, .tab or .cgf)
        and opens it. `coordsys` is the coordinate system text to record
        (shapefile and CGF sources); `node_file` also writes the node layer."""
        kv = library()
        base, ext = os.path.splitext(os.path.abspath(source))
        export = _CREATE.get(ext.lower())
        if export is None:
            raise ValueError("line file must end in one of %s" % ", ".join(_CREATE))
        os.makedirs(folder, exist_ok=True)
        with _current_lock:
            global _current
            if _current is not None:
                _current._closed = True
                _current = None
            kv.NWUnLoad()
            kv.SetDirectory((os.path.abspath(folder) + os.sep).encode())
            c, u = _code("coord", COORD, coord), _code("unit", UNIT, unit)
            if c is not None:
                kv.SetCoord(c)
            if u is not None:
                kv.SetUnit(u)
            fn = getattr(kv, export)
            with ProgressRelay(progress):
                if export in ("NWCreateSHP", "NWCreateCGF"):
                    check(fn(base.encode(), 1 if node_file else 0, coordsys.encode()), export)
                else:
                    check(fn(base.encode(), 1 if node_file else 0), export)
        return cls(folder, coord=coord, unit=unit, crs=crs, progress=progress)

    # ---- life ----

    @property
    def closed(self) -> bool:
        return self._closed

    def close(self):
        """Unloads the network (nothing when another Network replaced it)."""
        global _current
        with _current_lock:
            if not self._closed and _current is self:
                self._lib.NWUnLoad()
                _current = None
            self._closed = True

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        if self._closed:
            return "<korvo.Network %r closed>" % self.folder
        return "<korvo.Network %r: %d nodes, %d links>" % (self.folder, self.node_count, self.link_count)

    def _kv(self):
        if self._closed:
            raise KorvoError(-10, message(-10), "network %s is closed" % self.folder)
        return self._lib

    # ---- the network ----

    @property
    def node_count(self) -> int:
        return check(self._kv().NodeMax(), "NodeMax")

    @property
    def link_count(self) -> int:
        return check(self._kv().LinkMax(), "LinkMax")

    @property
    def length(self) -> float:
        """Total length in the distance unit."""
        return check_float(self._kv().NetworkLength(), "NetworkLength")

    @property
    def crs(self) -> Optional[str]:
        if self._crs:
            return self._crs
        kv = self._kv()
        epsg = kv.GetEPSG()
        if epsg > 0:
            return "EPSG:%d" % epsg
        return "EPSG:4326" if kv.GetCoord() == COORD["latlong"] else None

    def node_xy(self, node: int) -> Tuple[float, float]:
        kv = self._kv()
        if not 1 <= int(node) <= kv.NodeMax():
            raise KorvoError(-30, message(-30), "node %d" % node)
        return kv.NodeCoordX(int(node)), kv.NodeCoordY(int(node))

    def link_ends(self, link: int) -> Tuple[int, int]:
        kv = self._kv()
        return check(kv.Link2FromNode(int(link)), "Link2FromNode"), check(kv.Link2ToNode(int(link)), "Link2ToNode")

    def link_coords(self, link: int) -> List[Tuple[float, float]]:
        """The link's points in its digitised direction (reversed for a negative number)."""
        kv = self._kv()
        a, b = self.link_ends(abs(link))
        pts = [self.node_xy(a)]
        n = kv.CoordinateExtractCount(abs(link))
        if n > 0:
            x, y = ctypes.c_double(), ctypes.c_double()
            for k in range(1, n + 1):
                check(kv.CoordinateExtract(abs(link), k, ctypes.byref(x), ctypes.byref(y)), "CoordinateExtract")
                pts.append((x.value, y.value))
        pts.append(self.node_xy(b))
        return pts[::-1] if link < 0 else pts

    def snap(self, x: float, y: float) -> Tuple[int, float]:
        """The nearest node to a point, and its distance."""
        node, dist = ctypes.c_int32(0), ctypes.c_double(0)
        check(self._kv().Coordinate2Node(float(x), float(y), ctypes.byref(node), ctypes.byref(dist)), "Coordinate2Node")
        return node.value, dist.value

    def _node(self, place: Place) -> int:
        if isinstance(place, (tuple, list, np.ndarray)) and len(place) == 2:
            return self.snap(place[0], place[1])[0]
        return int(place)

    # ---- cost model ----

    def set_cost(self, cost: str):
        """"distance" (shortest) or "time" (fastest)."""
        kv = self._kv()
        if cost == "distance":
            kv.SetShortest()
        elif cost == "time":
            kv.SetFastest()
        else:
            raise ValueError('cost must be "distance" or "time"')

    # ---- routes and costs ----

    def route(self, a: Place, b: Place, *, progress=None) -> Route:
        """The cheapest route between two nodes, or the nodes nearest to two (x, y) points."""
        kv = self._kv()
        s, t = self._node(a), self._node(b)
        with ProgressRelay(progress):
            cost = check_float(kv.Route(b"", s, t), "Route")
        if s == t:
            return Route(s, t, 0.0, 0.0, 0.0, [s], [], [self.node_xy(s)])
        n = check(kv.RouteFind(t), "RouteFind")
        if n == 0:
            raise KorvoError(-33, message(-33), "RouteFind")
        nodes = [kv.RouteGetNode(i) for i in range(n, 0, -1)]
        links = [kv.RouteGetLink(i) for i in range(n - 1, 0, -1)]
        dist = sum(kv.GetLinkDist(abs(l)) for l in links)
        time = sum(kv.GetLinkTime(abs(l)) for l in links)
        coords = []
        for l in links:
            pts = self.link_coords(l)
            coords.extend(pts[1:] if coords else pts)
        return Route(s, t, cost, dist, time, nodes, links, coords)

    def costs(self, source: Place, *, max_cost: float = 0.0, targets: Optional[Sequence[int]] = None,
              progress=None) -> np.ndarray:
        """Costs from one node: to every node (an array indexed by node number,
        entry 0 unused) or, given `targets`, to those nodes in their order.
        Unreached nodes (or dearer than a positive `max_cost`) are inf."""
        kv = self._kv()
        s = self._node(source)
        with ProgressRelay(progress):
            check(kv.IsoCost(s, float(max_cost)), "IsoCost")
        if targets is None:
            out = np.fromiter((kv.GetNodeCost(i) for i in range(1, self.node_count + 1)), float)
            out = np.concatenate(([np.inf], out))
        else:
            out = np.fromiter((kv.GetNodeCost(int(t)) for t in targets), float, count=len(targets))
            bad = out < 0
            if bad.any():
                check(int(out[bad][0]), "GetNodeCost")
        out[out >= UNREACHED] = np.inf
        return out

    def matrix(self, sources: Sequence[int], targets: Sequence[int]) -> np.ndarray:
        """Costs from every source to every target, one row per source (inf: unreached)."""
        listed = self._list_targets(targets)
        out = np.empty((len(sources), len(targets)))
        for i, s in enumerate(sources):
            out[i] = self._matrix_row(s, targets, listed)
        return out

    def _list_targets(self, targets) -> bool:
        kv = self._kv()
        if not 0 < len(targets) <= kv.NodeListLimit():
            return False
        for i, t in enumerate(targets, 1):
            check(kv.NodeListSet(i, int(t)), "NodeListSet")
        return True

    def _matrix_row(self, source: int, targets: Sequence[int], listed: bool) -> np.ndarray:
        kv = self._kv()
        n = len(targets)
        if listed:
            # The search stops once every listed target is settled.
            check(kv.IsoCostNodeList(int(source), n), "IsoCostNodeList")
        else:
            check(kv.IsoCost(int(source), 0.0), "IsoCost")
        get = kv.GetNodeCost
        row = np.fromiter((get(t) for t in targets), float, count=n)
        if (row < 0).any():
            check(int(row[row < 0][0]), "GetNodeCost")
        row[row >= UNREACHED] = np.inf
        return row

    # ---- isochrones ----

    def isochrone(self, centre: Place, steps: Sequence[float], *, bands: bool = False,
                  margin: float = 0.0, progress=None, seed: Optional[int] = None) -> Isochrone:
        """Service-area polygons around a node for ascending cost steps;
        with `bands` each polygon covers only its band between two steps.

        The library jitters polygon sites by about a millionth of the extent
        from one random sequence per process, so shapes depend on what ran
        before. With `seed` the sequence starts from that state for this
        call: the result is then the one korvo.batch.isochrones gives, in
        any process (the batch reseeds with 0)."""
        kv = self._kv()
        c = self._node(centre)
        steps = sorted(float(s) for s in steps)
        if not steps or steps[0] <= 0:
            raise KorvoError(-30, message(-30), "isochrone steps must be positive")
        kv.StepsClear()
        for s in steps:
            kv.StepsAdd(s)
        check(kv.NodeListSet(1, c), "NodeListSet")
        tmp = tempfile.mkdtemp(prefix="korvo-iso-")
        old = kv.GetGISFormat()
        try:
            kv.SetGISFormat(1)
            base = os.path.join(tmp, "iso")
            if seed is not None:
                kv.SetRandomSeed(int(seed))
            with ProgressRelay(progress):
                check(kv.IsoPoly2Fast(base.encode(), 1, 1 if bands else 0, float(margin)), "IsoPoly2Fast")
            features = []
            if os.path.exists(base + ".shp"):
                for props, geom in _geo.read_polygon_layer(base):
                    vals = list(props.values())
                    features.append({"type": "Feature", "geometry": geom,
                                     "properties": {"cost_start": vals[0], "cost_end": vals[-1]}})
        finally:
            kv.SetGISFormat(old)
            shutil.rmtree(tmp, ignore_errors=True)
        features.sort(key=lambda f: f["properties"]["cost_end"])
        return Isochrone(c, steps, features, self.crs)

    # ---- tours and vehicle routes ----

    def tour(self, stops: Sequence[Place], *, closed: bool = True, time_limit: int = 0, progress=None) -> Tour:
        """Orders stops for a small total cost: a closed tour from the first
        stop, or (closed=False) an open path from the first stop ending where best."""
        kv = self._kv()
        nodes = [self._node(p) for p in stops]
        for i, n in enumerate(nodes, 1):
            check(kv.NodeListSet(i, n), "NodeListSet")
        with ProgressRelay(progress):
            cost = check_float(kv.TSP2(len(nodes), 1 if closed else 2, int(time_limit)), "TSP2")
        order = [kv.NodeListGetNewPos(p) - 1 for p in range(1, len(nodes) + 1)]
        return Tour(order, [nodes[i] for i in order], cost)

    def vehicle_routes(self, depot: Place, customers: Sequence[Place], demands: Sequence[float], capacity: float,
                       *, max_cost: float = 0.0, service: Optional[Sequence[float]] = None,
                       mode: int = 0) -> VehicleRoutes:
        """Splits customers into vehicle routes from the depot within the
        capacity (and a route cost limit when `max_cost` > 0), with network
        costs between all points. mode 0 closed routes, 1 no return leg, 2 no leg from the depot."""
        kv = self._kv()
        points = [self._node(depot)] + [self._node(p) for p in customers]
        n = len(points) - 1
        if len(demands) != n:
            raise ValueError("one demand per customer")
        cost = self.matrix(points, points)
        check(kv.VRPcreate(n), "VRPcreate")
        try:
            for i in range(n + 1):
                for j in range(n + 1):
                    c = 0.0 if i == j else cost[i, j]
                    if not math.isfinite(c):
                        raise KorvoError(-38, message(-38), "no route between points %d and %d" % (i, j))
                    check(kv.VRPmatrix(i, j, c, 0.0), "VRPmatrix")
            for c in range(1, n + 1):
                svc = float(service[c - 1]) if service is not None else 0.0
                check(kv.VRPcustomer(c, float(demands[c - 1]), 0.0, svc, 0.0), "VRPcustomer")
            check(kv.VRPvars(float(capacity), 0.0, float(max_cost), 0.0), "VRPvars")
            check(kv.VRPrunCut(int(mode)), "VRPrunCut")
            count, t1, t2 = ctypes.c_int32(), ctypes.c_double(), ctypes.c_double()
            check(kv.VRPresults(ctypes.byref(count), ctypes.byref(t1), ctypes.byref(t2)), "VRPresults")
            routes, costs, loads = [], [], []
            for r in range(1, count.value + 1):
                pts, c1, c2, q1, q2 = (ctypes.c_int32(), ctypes.c_double(), ctypes.c_double(),
                                       ctypes.c_double(), ctypes.c_double())
                check(kv.VRPresultsRoute(r, ctypes.byref(pts), ctypes.byref(c1), ctypes.byref(c2),
                                         ctypes.byref(q1), ctypes.byref(q2)), "VRPresultsRoute")
                seq = [check(kv.VRPresultsRouteIndex(r, k), "VRPresultsRouteIndex") for k in range(1, pts.value + 1)]
                routes.append([p - 1 for p in seq if p != 0])
                costs.append(c1.value)
                loads.append(q1.value)
            return VehicleRoutes(routes, costs, loads, t1.value)
        finally:
            kv.VRPdrop()

    # ---- checks ----

    def _link_values(self) -> np.ndarray:
        kv = self._kv()
        return np.fromiter((kv.ResultGetLink(i) for i in range(1, self.link_count + 1)), float,
                           count=self.link_count)

    def subnetworks(self) -> Tuple[int, np.ndarray]:
        """Parts not connected to node 1: their count, and per link (array
        position = link number - 1) 0 for node 1's part, k for the k-th other part."""
        n = check(self._kv().SubNet(), "SubNet")
        return n, self._link_values().astype(np.int64)

    def one_way_traps(self) -> np.ndarray:
        """Link numbers of one-way links from whose end their start cannot be reached."""
        check(self._kv().SubNetEx(), "SubNetEx")
        return np.flatnonzero(self._link_values() == 1) + 1

    def unused_links(self) -> np.ndarray:
        """Link numbers of links that no shortest path uses."""
        check(self._kv().UnUsedLinks(), "UnUsedLinks")
        return np.flatnonzero(self._link_values() == 1) + 1

    def dead_ends(self, mode: int = 1) -> np.ndarray:
        """Per-link dead-end classes (array position = link number - 1): 1 dead-end
        chain, 2 loop link, 3 link without alternative (modes 2, 3), 4 hanging part (mode 3)."""
        check(self._kv().CulDeSac(int(mode)), "CulDeSac")
        return self._link_values().astype(np.int64)
