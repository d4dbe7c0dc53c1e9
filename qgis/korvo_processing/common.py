"""What every algorithm shares: the korvo package, the network folder's
settings, opening a network, progress and cancel, points in the network's CRS."""
import contextlib
import json
import os
import sys
import threading

from qgis.core import (QgsCoordinateReferenceSystem, QgsCoordinateTransform, QgsProcessingAlgorithm,
                       QgsProcessingException, QgsUnitTypes)

_HERE = os.path.dirname(os.path.abspath(__file__))
# The plugin zip carries the package (and on Windows korvo.dll) here.
_BUNDLED = os.path.join(_HERE, "ext")
if os.path.isdir(os.path.join(_BUNDLED, "korvo")) and _BUNDLED not in sys.path:
    sys.path.insert(0, _BUNDLED)

import korvo  # noqa: E402

SETTINGS = "korvo_qgis.json"
LINKS_TABLE = "korvo_links"  # the attribute table written beside the network
COSTS = ["Shortest (distance)", "Fastest (time)"]

# The library holds one network per process: one algorithm at a time uses it.
_lock = threading.RLock()


def read_settings(folder):
    path = os.path.join(folder, SETTINGS)
    if not os.path.exists(path):
        # A folder made elsewhere: longitude/latitude unless told otherwise.
        return {"coord": "latlong", "unit": "km", "crs": "EPSG:4326"}
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def write_settings(folder, settings):
    with open(os.path.join(folder, SETTINGS), "w", encoding="utf-8") as f:
        json.dump(settings, f, indent=1, sort_keys=True)


def coord_unit(crs):
    """The library's coordinate unit for a layer CRS."""
    if crs.isGeographic():
        return "latlong"
    units = {QgsUnitTypes.DistanceMeters: "m", QgsUnitTypes.DistanceKilometers: "km",
             QgsUnitTypes.DistanceFeet: "ft", QgsUnitTypes.DistanceYards: "yd",
             QgsUnitTypes.DistanceMiles: "miles", QgsUnitTypes.DistanceNauticalMiles: "nmi",
             QgsUnitTypes.DistanceCentimeters: "cm", QgsUnitTypes.DistanceMillimeters: "mm"}
    unit = units.get(crs.mapUnits())
    if unit is None:
        raise QgsProcessingException("The layer's CRS has map units the network cannot use: %s"
                                     % QgsUnitTypes.toString(crs.mapUnits()))
    return unit


def relay(feedback):
    """A korvo progress callable that reports to the feedback and cancels with it."""
    if feedback is None:
        return None

    def call(percent, text):
        if percent >= 0:
            feedback.setProgress(percent)
        return feedback.isCanceled()
    return call


class NetworkRun:
    """The network of a folder, opened with the settings it was built with:
    attributes, speeds, road names; its CRS and cost model."""

    def __init__(self, folder, feedback=None, cost=0):
        self.folder = folder
        if not folder or not os.path.isdir(folder):
            raise QgsProcessingException("Not a network folder: %s" % folder)
        self.settings = read_settings(folder)
        self.crs = QgsCoordinateReferenceSystem(self.settings.get("crs") or "EPSG:4326")
        self.net = korvo.Network(folder, coord=self.settings.get("coord"), unit=self.settings.get("unit", "km"),
                                 progress=relay(feedback))
        try:
            self._apply(feedback)
            self.net.set_cost("time" if cost == 1 else "distance")
        except Exception:
            self.net.close()
            raise

    def _apply(self, feedback):
        s, net = self.settings, self.net
        table = os.path.join(self.folder, LINKS_TABLE + ".dbf")
        if s.get("attributes"):
            net.load_attributes(oneway=bool(s.get("oneway")),
                                speeds={int(k): v for k, v in s.get("speeds", {}).items()},
                                progress=relay(feedback))
        if s.get("speed_field"):
            net.read_speeds(table, "speed")
        if s.get("names"):
            net.road_names()

    def transform_from(self, crs, context):
        return QgsCoordinateTransform(crs, self.crs, context.transformContext())

    def points(self, source, context, feedback=None):
        """(feature, (x, y) in the network's CRS) of a point source, in its order."""
        tr = self.transform_from(source.sourceCrs(), context)
        out = []
        for f in source.getFeatures():
            if feedback is not None and feedback.isCanceled():
                break
            g = f.geometry()
            if g.isNull() or g.isEmpty():
                continue
            p = tr.transform(g.centroid().asPoint() if g.isMultipart() else g.asPoint())
            out.append((f, (p.x(), p.y())))
        return out

    def close(self):
        self.net.close()


@contextlib.contextmanager
def network(folder, feedback=None, cost=0):
    """Opens the folder's network for one algorithm run and turns library
    errors into Processing errors with the library's message."""
    with _lock:
        run = None
        try:
            run = NetworkRun(folder, feedback, cost)
            yield run
        except korvo.KorvoError as e:
            if e.code == -50 or (feedback is not None and feedback.isCanceled()):
                raise QgsProcessingException("Cancelled") from e
            raise QgsProcessingException(str(e)) from e
        except OSError as e:
            raise QgsProcessingException(str(e)) from e
        finally:
            if run is not None:
                run.close()


class KorvoAlgorithm(QgsProcessingAlgorithm):
    """Common names, group and instance creation."""
    _id = ""
    _name = ""
    _group = ""
    _help = ""

    def name(self):
        return self._id

    def displayName(self):  # noqa: N802
        return self._name

    def group(self):
        return self._group

    def groupId(self):  # noqa: N802
        return self._group.lower().replace(" ", "")

    def shortHelpString(self):  # noqa: N802
        return self._help

    def createInstance(self):  # noqa: N802
        return type(self)()
