"""What Network writes as GIS layers or reads into the per-link value array:
attributes and speeds, the speed-up structure, service-area layers, driving
directions and the network checks. Mixed into Network (see network.py)."""
import contextlib
import ctypes
import math
import os
import tempfile
from typing import Optional, Sequence, Tuple

import numpy as np

from ._lib import KorvoError, ProgressRelay, check, check_float, message

# Layer formats by the extension the library gives their main file.
FORMATS = {"shp": 1, "mif": 0, "gml": 3, "kml": 6, "geojson": 8, "gpkg": 9}


def _layer_base(path: str) -> Tuple[str, int]:
    """The name to hand the library (it adds the extension) and the format code."""
    root, ext = os.path.splitext(os.path.abspath(path))
    code = FORMATS.get(ext[1:].lower())
    if code is None:
        raise ValueError("layer file must end in one of .%s" % ", .".join(FORMATS))
    return root, code


def _positive_steps(steps):
    out = sorted({float(s) for s in steps})
    if not out or not all(math.isfinite(s) and s > 0 for s in out):
        raise KorvoError(-30, message(-30), "cost steps must be positive numbers")
    return out


class LayerMixin:
    """Needs `_kv()`, `_node()` and `link_count` from Network."""

    @contextlib.contextmanager
    def _format(self, code):
        kv = self._kv()
        old = kv.GetGISFormat()
        kv.SetGISFormat(code)
        try:
            yield kv
        finally:
            kv.SetGISFormat(old)

    def _node_list(self, places) -> list:
        kv = self._kv()
        nodes = [self._node(p) for p in places]
        if not 0 < len(nodes) <= kv.NodeListLimit():
            raise KorvoError(-30, message(-30), "between 1 and %d points" % kv.NodeListLimit())
        for i, n in enumerate(nodes, 1):
            check(kv.NodeListSet(i, n), "NodeListSet")
        return nodes

    # ---- attributes and speeds ----

    def set_attributes(self, words: Sequence[int], *, oneway: bool = True, speeds=None, progress=None):
        """Writes attribute.bin (one 16-bit word per link: road type in bits
        0-4, one-way bits 9 and 10, ...) and loads it. `speeds` maps road types
        to km/h (or miles/h) before loading; times follow from them."""
        kv = self._kv()
        if len(words) != self.link_count:
            raise KorvoError(-51, message(-51), "one attribute word per link")
        for road_type, speed in (speeds or {}).items():
            kv.SetSpeed(int(road_type), float(speed))
        fd, text = tempfile.mkstemp(suffix=".txt", dir=self.folder)
        try:
            with os.fdopen(fd, "w") as f:
                f.write("".join("%d\n" % (int(w) & 0xFFFF) for w in words))
            with ProgressRelay(progress):
                check(kv.AttributeCreate(os.path.basename(text).encode()), "AttributeCreate")
        finally:
            os.remove(text)
        self.load_attributes(oneway=oneway, progress=progress)

    def load_attributes(self, *, oneway: bool = True, speeds=None, progress=None):
        """Loads attribute.bin of the network folder (road types to times through
        the speed table, given here as {road type: speed}; one-way bits when `oneway`)."""
        kv = self._kv()
        for road_type, speed in (speeds or {}).items():
            kv.SetSpeed(int(road_type), float(speed))
        with ProgressRelay(progress):
            check(kv.AttributeLoad(1 if oneway else 0), "AttributeLoad")

    def read_speeds(self, table: str, field: str):
        """Link times from a speed field of a dBase or MapInfo table with one
        record per link: > 0 a speed, < 0 closes the link, 0 leaves it."""
        check(self._kv().ReadSpeed(os.path.abspath(table).encode(), field.encode(), 0), "ReadSpeed")

    def road_names(self, table: Optional[str] = None, field: str = "", *, layer: int = 1):
        """Creates road-name layer `layer` from a text field of a table with one
        record per link (used by driving directions) and loads it; without a
        table only loads the one created before."""
        kv = self._kv()
        if table is not None:
            check(kv.RoadNameCreate2(int(layer), os.path.abspath(table).encode(), field.encode(), b"", 0, 0),
                  "RoadNameCreate2")
        check(kv.RoadNameLoad(int(layer), 1), "RoadNameLoad")

    def link_time(self, link: int) -> float:
        return check_float(self._kv().GetLinkTime(int(link)), "GetLinkTime")

    # ---- speed-up structure ----

    def create_speedup(self, *, progress=None):
        """Computes speedup.bin for the current cost model and turns its use on."""
        kv = self._kv()
        with ProgressRelay(progress):
            check(kv.SpeedupCreate(), "SpeedupCreate")
        kv.SetSpeedup(1)

    def use_speedup(self, on: bool = True) -> bool:
        """Turns the speed-up structure on or off; True while it is on and usable."""
        kv = self._kv()
        kv.SetSpeedup(1 if on else 0)
        return kv.GetSpeedup() == 1

    # ---- service-area layers ----

    def _set_steps(self, kv, steps, centres):
        """Checks the steps, hands them to the library and gives the centres' nodes."""
        centres = self._node_list(centres)
        kv.StepsClear()
        for s in _positive_steps(steps):
            kv.StepsAdd(s)
        return centres

    def write_isochrones(self, path: str, centres: Sequence, steps: Sequence[float], *, bands: bool = False,
                         margin: float = 0.0, reach: Optional[float] = None, progress=None) -> str:
        """Service-area polygons around one or more centres, written by the
        library with its own fields to `path` (.shp, .geojson, .gpkg, ...).
        `reach` keeps areas near the roads (network distance unit)."""
        base, code = _layer_base(path)
        kv = self._kv()
        centres = self._set_steps(kv, steps, centres)
        old_reach = kv.GetIsoReach()
        if reach is not None:
            kv.SetIsoReach(float(reach))
        try:
            with self._format(code), ProgressRelay(progress):
                check(kv.IsoPoly2Fast(base.encode(), len(centres), 1 if bands else 0, float(margin)), "IsoPoly2Fast")
        finally:
            kv.SetIsoReach(old_reach)
        return os.path.abspath(path)

    def write_isolinks(self, path: str, centres: Sequence, steps: Sequence[float], *, progress=None) -> str:
        """The links (or their parts) within the cost steps from the centres,
        cut at the steps, written by the library to `path`."""
        base, code = _layer_base(path)
        kv = self._kv()
        centres = self._set_steps(kv, steps, centres)
        with self._format(code), ProgressRelay(progress):
            check(kv.IsoLink2(base.encode(), len(centres)), "IsoLink2")
        return os.path.abspath(path)

    # ---- driving directions ----

    def write_directions(self, path: str, stops: Sequence, *, detail: int = 3, names_layer: int = 1,
                         progress=None) -> Tuple[float, float]:
        """Routes the stops in their order and writes the route list to `path`:
        detail 3 turn-by-turn directions (needs a road-name layer), 1 one
        record per leg, 4 one per link. Returns the total distance and time."""
        base, code = _layer_base(path)
        kv = self._kv()
        stops = self._node_list(stops)
        if len(stops) < 2:
            raise KorvoError(-30, message(-30), "directions need two stops or more")
        dist, time = ctypes.c_double(), ctypes.c_double()
        with self._format(code), ProgressRelay(progress):
            check(kv.RouteList(base.encode(), 3, 1, len(stops), int(detail), 0.0, 0.0, 0, 0, int(names_layer),
                               ctypes.byref(dist), ctypes.byref(time)), "RouteList")
        return dist.value, time.value

    # ---- checks ----

    def parallel_links(self) -> np.ndarray:
        """Per link (position = link number - 1): 1 loop link; +g for the
        shortest and -g for the others of the g-th group of parallel links (g from 10)."""
        check(self._kv().ParallelLinks(), "ParallelLinks")
        return self._link_values().astype(np.int64)

    def roundabouts(self, max_nodes: int = 12, max_radius: float = 0.05) -> Tuple[int, np.ndarray]:
        """Rings of at most `max_nodes` nodes within `max_radius` (distance
        unit): their count, and per link k for the k-th roundabout, else 0."""
        n = check(self._kv().FindRoundAbout(int(max_nodes), float(max_radius)), "FindRoundAbout")
        return n, self._link_values().astype(np.int64)

    def write_overpasses(self, path: str, *, progress=None) -> int:
        """Points where links cross or overlap without a common node, written
        by the library to `path` (fields Code, Link1, Link2); their count."""
        base, code = _layer_base(path)
        with self._format(code) as kv, ProgressRelay(progress):
            return check(kv.Overpasses(base.encode()), "Overpasses")
