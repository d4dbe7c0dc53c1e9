"""korvo:matrix: costs between two point layers."""
from qgis.core import (QgsFeature, QgsFeatureSink, QgsField, QgsFields, QgsProcessing, QgsProcessingException,
                       QgsProcessingParameterFeatureSink, QgsProcessingParameterFeatureSource,
                       QgsProcessingParameterField, QgsWkbTypes)
from qgis.PyQt.QtCore import QVariant

from ..common import KorvoAlgorithm, network
from .route import cost_parameter, network_parameter


class Matrix(KorvoAlgorithm):
    _id = "matrix"
    _name = "Cost matrix"
    _group = "Routing"
    _help = ("The network cost from every origin to every destination (km when shortest, minutes when "
             "fastest), one row per pair: origin_id and destination_id (the ID fields, else the feature "
             "ids), the nodes the points were taken to, and the cost (empty when unreachable).")

    def initAlgorithm(self, config=None):  # noqa: N802
        network_parameter(self)
        self.addParameter(QgsProcessingParameterFeatureSource("SOURCES", "Origins", [QgsProcessing.TypeVectorPoint]))
        self.addParameter(QgsProcessingParameterField("SOURCE_ID", "Origin ID field", parentLayerParameterName="SOURCES",
                                                      optional=True))
        self.addParameter(QgsProcessingParameterFeatureSource("TARGETS", "Destinations", [QgsProcessing.TypeVectorPoint]))
        self.addParameter(QgsProcessingParameterField("TARGET_ID", "Destination ID field",
                                                      parentLayerParameterName="TARGETS", optional=True))
        cost_parameter(self)
        self.addParameter(QgsProcessingParameterFeatureSink("OUTPUT", "Cost matrix", QgsProcessing.TypeVector))

    def processAlgorithm(self, parameters, context, feedback):  # noqa: N802
        src = self.parameterAsSource(parameters, "SOURCES", context)
        dst = self.parameterAsSource(parameters, "TARGETS", context)
        sid = self.parameterAsString(parameters, "SOURCE_ID", context)
        tid = self.parameterAsString(parameters, "TARGET_ID", context)
        with network(self.parameterAsString(parameters, "NETWORK", context), feedback,
                     self.parameterAsEnum(parameters, "COST", context)) as run:
            net = run.net
            origins = run.points(src, context, feedback)
            targets = run.points(dst, context, feedback)
            if not origins or not targets:
                raise QgsProcessingException("Give at least one origin and one destination")
            onodes = [net.snap(*xy)[0] for _, xy in origins]
            tnodes = [net.snap(*xy)[0] for _, xy in targets]
            fields = QgsFields()
            for n, t in (("origin_id", QVariant.String), ("destination_id", QVariant.String),
                         ("origin_node", QVariant.Int), ("destination_node", QVariant.Int), ("cost", QVariant.Double)):
                fields.append(QgsField(n, t))
            (sink, dest) = self.parameterAsSink(parameters, "OUTPUT", context, fields, QgsWkbTypes.NoGeometry, run.crs)
            for i, (f, _) in enumerate(origins):
                if feedback.isCanceled():
                    return {}
                row = net.matrix([onodes[i]], tnodes)[0]
                for j, (g, _) in enumerate(targets):
                    out = QgsFeature(fields)
                    c = float(row[j])
                    out.setAttributes([str(f[sid] if sid else f.id()), str(g[tid] if tid else g.id()), onodes[i],
                                       tnodes[j], c if c != float("inf") else None])
                    sink.addFeature(out, QgsFeatureSink.FastInsert)
                feedback.setProgress(100 * (i + 1) / len(origins))
        return {"OUTPUT": dest}
