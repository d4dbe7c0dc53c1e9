"""korvo:checks: sub-networks, dead ends, overpasses, roundabouts, parallel links."""
import os
import tempfile

from qgis.core import (QgsFeature, QgsFeatureSink, QgsField, QgsFields, QgsProcessing,
                       QgsProcessingOutputNumber, QgsProcessingParameterFeatureSink, QgsProcessingParameterNumber,
                       QgsWkbTypes)
from qgis.PyQt.QtCore import QVariant

from ..common import KorvoAlgorithm, network, relay
from .route import copy_layer, line_geometry, network_parameter

FIELDS = [("link", QVariant.Int), ("from_node", QVariant.Int), ("to_node", QVariant.Int),
          ("length", QVariant.Double), ("subnet", QVariant.Int), ("dead_end", QVariant.Int),
          ("roundabout", QVariant.Int), ("parallel", QVariant.Int)]


class Checks(KorvoAlgorithm):
    _id = "checks"
    _name = "Network checks"
    _group = "Network"
    _help = ("Checks a network for defects. Links: every link with subnet (0 the part of node 1, k the k-th "
             "other part), dead_end (1 dead-end chain, 2 loop link), roundabout (k the k-th ring found of at "
             "most Roundabout nodes within Roundabout radius) and parallel (1 loop link; +g the shortest and "
             "-g the other links of the g-th group of links between the same two nodes, g from 10). "
             "Overpasses: points where links cross or overlap without a common node (Code 1 crossing, "
             "3 identical links, 4 identical but reversed).")

    def initAlgorithm(self, config=None):  # noqa: N802
        network_parameter(self)
        self.addParameter(QgsProcessingParameterNumber("ROUNDABOUT_NODES", "Roundabout nodes (at most)", minValue=2,
                                                       maxValue=99, defaultValue=12))
        self.addParameter(QgsProcessingParameterNumber("ROUNDABOUT_RADIUS", "Roundabout radius (km)", minValue=0,
                                                       type=QgsProcessingParameterNumber.Double, defaultValue=0.1))
        self.addParameter(QgsProcessingParameterFeatureSink("OUTPUT", "Links", QgsProcessing.TypeVectorLine))
        self.addParameter(QgsProcessingParameterFeatureSink("OVERPASSES", "Overpasses", QgsProcessing.TypeVectorPoint,
                                                            optional=True))
        for name, text in (("SUBNETWORKS", "Sub-networks besides node 1's"), ("DEAD_ENDS", "Dead-end links"),
                           ("ROUNDABOUTS", "Roundabouts"), ("PARALLEL_GROUPS", "Groups of parallel links"),
                           ("OVERPASS_COUNT", "Overpasses")):
            self.addOutput(QgsProcessingOutputNumber(name, text))

    def processAlgorithm(self, parameters, context, feedback):  # noqa: N802
        with network(self.parameterAsString(parameters, "NETWORK", context), feedback) as run:
            net = run.net
            subnets, sub = net.subnetworks()
            feedback.setProgress(10)
            dead = net.dead_ends(1)
            feedback.setProgress(20)
            rings, ring = net.roundabouts(self.parameterAsInt(parameters, "ROUNDABOUT_NODES", context),
                                          self.parameterAsDouble(parameters, "ROUNDABOUT_RADIUS", context))
            feedback.setProgress(30)
            par = net.parallel_links()
            feedback.setProgress(40)
            fields = QgsFields()
            for n, t in FIELDS:
                fields.append(QgsField(n, t))
            (sink, dest) = self.parameterAsSink(parameters, "OUTPUT", context, fields, QgsWkbTypes.LineString, run.crs)
            kv_len = net.link_count
            for link in range(1, kv_len + 1):
                if feedback.isCanceled():
                    return {}
                a, b = net.link_ends(link)
                coords = net.link_coords(link)
                f = QgsFeature(fields)
                f.setGeometry(line_geometry(coords))
                f.setAttributes([link, a, b, f.geometry().length(), int(sub[link - 1]), int(dead[link - 1]),
                                 int(ring[link - 1]), int(par[link - 1])])
                sink.addFeature(f, QgsFeatureSink.FastInsert)
                if link % 200 == 0:
                    feedback.setProgress(40 + 40 * link / kv_len)
            results = {"OUTPUT": dest, "SUBNETWORKS": subnets, "DEAD_ENDS": int((dead == 1).sum()),
                       "ROUNDABOUTS": rings, "PARALLEL_GROUPS": len({abs(int(v)) for v in par if abs(v) >= 10})}
            with tempfile.TemporaryDirectory(prefix="korvo-checks-") as tmp:
                path = os.path.join(tmp, "overpasses.shp")
                results["OVERPASS_COUNT"] = net.write_overpasses(path, progress=relay(feedback))
                if parameters.get("OVERPASSES") and os.path.exists(path):
                    results["OVERPASSES"], _ = copy_layer(path, self, parameters, context, "OVERPASSES",
                                                          QgsWkbTypes.Point, run.crs)
        return results
