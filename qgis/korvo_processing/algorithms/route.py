"""korvo:route: a route between two points or along an ordered point layer,
with its driving directions."""
import os
import tempfile

from qgis.core import (QgsFeature, QgsFeatureSink, QgsField, QgsFields, QgsGeometry, QgsPointXY, QgsProcessing,
                       QgsProcessingException, QgsProcessingOutputNumber, QgsProcessingParameterEnum,
                       QgsProcessingParameterFeatureSink, QgsProcessingParameterFeatureSource,
                       QgsProcessingParameterField, QgsProcessingParameterFile, QgsProcessingParameterPoint,
                       QgsVectorLayer, QgsWkbTypes)
from qgis.PyQt.QtCore import QVariant

from ..common import COSTS, KorvoAlgorithm, network, relay


def network_parameter(alg):
    alg.addParameter(QgsProcessingParameterFile("NETWORK", "Network folder",
                                                behavior=QgsProcessingParameterFile.Folder))


def cost_parameter(alg):
    alg.addParameter(QgsProcessingParameterEnum("COST", "Cost", options=COSTS, defaultValue=0))


def line_geometry(coords):
    return QgsGeometry.fromPolylineXY([QgsPointXY(x, y) for x, y in coords])


def point_geometry(xy):
    return QgsGeometry.fromPointXY(QgsPointXY(*xy))


def copy_layer(path, alg, parameters, context, name, geometry_type, crs, extra=None):
    """A layer the library wrote, copied into the sink `name` with its own fields."""
    layer = QgsVectorLayer(path, "korvo", "ogr")
    if not layer.isValid():
        raise QgsProcessingException("Could not read %s" % path)
    (sink, dest) = alg.parameterAsSink(parameters, name, context, layer.fields(), geometry_type, crs)
    count = 0
    for f in layer.getFeatures():
        out = QgsFeature(layer.fields())
        out.setAttributes(f.attributes())
        if geometry_type != QgsWkbTypes.NoGeometry and f.hasGeometry():
            out.setGeometry(f.geometry())
        sink.addFeature(out, QgsFeatureSink.FastInsert)
        count += 1
    del layer
    return dest, count


class Route(KorvoAlgorithm):
    _id = "route"
    _name = "Route"
    _group = "Routing"
    _help = ("The cheapest route through the network between a start and an end point, or along the points of "
             "a point layer in their order (or the order of a field). Each point is taken to its nearest node. "
             "Route: one line per leg with its cost (km, or minutes when fastest), length (km) and time "
             "(minutes). Directions: the turn-by-turn records the library writes (Turn: the turning angle, "
             "0 straight, 90 left, 270 right; 360 + k leaving a roundabout at exit k; -3 the arrival).")

    def initAlgorithm(self, config=None):  # noqa: N802
        network_parameter(self)
        self.addParameter(QgsProcessingParameterPoint("START", "Start point", optional=True))
        self.addParameter(QgsProcessingParameterPoint("END", "End point", optional=True))
        self.addParameter(QgsProcessingParameterFeatureSource("STOPS", "Stops (instead of start and end)",
                                                              [QgsProcessing.TypeVectorPoint], optional=True))
        self.addParameter(QgsProcessingParameterField("ORDER_FIELD", "Stop order field", parentLayerParameterName="STOPS",
                                                      optional=True))
        cost_parameter(self)
        self.addParameter(QgsProcessingParameterFeatureSink("OUTPUT", "Route", QgsProcessing.TypeVectorLine))
        self.addParameter(QgsProcessingParameterFeatureSink("DIRECTIONS", "Driving directions",
                                                            QgsProcessing.TypeVector, optional=True))
        self.addOutput(QgsProcessingOutputNumber("COST", "Cost"))
        self.addOutput(QgsProcessingOutputNumber("LENGTH", "Length"))
        self.addOutput(QgsProcessingOutputNumber("TIME", "Time"))

    def _stops(self, run, parameters, context, feedback):
        source = self.parameterAsSource(parameters, "STOPS", context)
        if source is not None:
            pts = run.points(source, context, feedback)
            order = self.parameterAsString(parameters, "ORDER_FIELD", context)
            if order:
                pts.sort(key=lambda p: (p[0][order] is None, p[0][order]))
            return [xy for _, xy in pts]
        out = []
        for name in ("START", "END"):
            if not parameters.get(name):
                raise QgsProcessingException("Give a start and an end point, or a stop layer")
            p = self.parameterAsPoint(parameters, name, context, run.crs)
            out.append((p.x(), p.y()))
        return out

    def processAlgorithm(self, parameters, context, feedback):  # noqa: N802
        cost = self.parameterAsEnum(parameters, "COST", context)
        with network(self.parameterAsString(parameters, "NETWORK", context), feedback, cost) as run:
            net = run.net
            stops = self._stops(run, parameters, context, feedback)
            if len(stops) < 2:
                raise QgsProcessingException("A route needs two stops or more")
            net.use_speedup(os.path.exists(os.path.join(run.folder, "speedup.bin")))
            fields = QgsFields()
            for n, t in (("leg", QVariant.Int), ("from_node", QVariant.Int), ("to_node", QVariant.Int),
                         ("cost", QVariant.Double), ("length", QVariant.Double), ("time", QVariant.Double)):
                fields.append(QgsField(n, t))
            (sink, dest) = self.parameterAsSink(parameters, "OUTPUT", context, fields, QgsWkbTypes.LineString,
                                                run.crs)
            total = [0.0, 0.0, 0.0]
            for i, (a, b) in enumerate(zip(stops, stops[1:]), 1):
                if feedback.isCanceled():
                    return {}
                r = net.route(a, b)
                f = QgsFeature(fields)
                f.setGeometry(line_geometry(r.coords if len(r.coords) > 1 else r.coords * 2))
                f.setAttributes([i, r.source, r.target, r.cost, r.distance, r.time])
                sink.addFeature(f, QgsFeatureSink.FastInsert)
                total = [total[0] + r.cost, total[1] + r.distance, total[2] + r.time]
                feedback.setProgress(80 * i / (len(stops) - 1))
            net.use_speedup(False)
            results = {"OUTPUT": dest, "COST": total[0], "LENGTH": total[1], "TIME": total[2]}
            if parameters.get("DIRECTIONS"):
                if not run.settings.get("names"):
                    net.road_names(os.path.join(run.folder, "korvo_links.dbf"), "name")
                with tempfile.TemporaryDirectory(prefix="korvo-dir-") as tmp:
                    path = os.path.join(tmp, "directions.shp")
                    net.write_directions(path, stops, progress=relay(feedback))
                    results["DIRECTIONS"], _ = copy_layer(path, self, parameters, context, "DIRECTIONS",
                                                          QgsWkbTypes.NoGeometry, run.crs)
        return results
