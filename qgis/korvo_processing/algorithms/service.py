"""korvo:serviceareas and korvo:isolinks."""
import math
import os
import tempfile

from qgis.core import (QgsProcessing, QgsProcessingException, QgsProcessingParameterBoolean,
                       QgsProcessingParameterFeatureSink, QgsProcessingParameterFeatureSource,
                       QgsProcessingParameterNumber, QgsProcessingParameterString, QgsWkbTypes)

from ..common import KorvoAlgorithm, network, relay
from .route import copy_layer, cost_parameter, network_parameter


def parse_steps(text):
    try:
        steps = [float(s) for s in (text or "").replace(";", ",").split(",") if s.strip()]
    except ValueError:
        raise QgsProcessingException("Steps are numbers separated by commas: %r" % text) from None
    if not steps or not all(math.isfinite(s) and s > 0 for s in steps):
        raise QgsProcessingException("Steps are positive numbers separated by commas: %r" % text)
    return sorted(set(steps))


class _Areas(KorvoAlgorithm):
    _group = "Service areas"
    _geometry = QgsWkbTypes.Polygon

    def _common(self):
        network_parameter(self)
        self.addParameter(QgsProcessingParameterFeatureSource("CENTRES", "Centres", [QgsProcessing.TypeVectorPoint]))
        self.addParameter(QgsProcessingParameterString("STEPS", "Cost steps (comma-separated)",
                                                       defaultValue="0.5,1,2"))
        cost_parameter(self)

    def _centres(self, run, parameters, context, feedback):
        source = self.parameterAsSource(parameters, "CENTRES", context)
        if source is None:
            raise QgsProcessingException("No centres")
        pts = [xy for _, xy in run.points(source, context, feedback)]
        if not pts:
            raise QgsProcessingException("The centre layer has no points")
        return pts


class ServiceAreas(_Areas):
    _id = "serviceareas"
    _name = "Service areas (polygons)"
    _help = ("Polygons of the area reached from the centres within each cost step (km when shortest, minutes "
             "when fastest), all centres together, one polygon per step with the step fields the library "
             "writes. Bands: each polygon covers only its band between two steps. Reach (km): no area extends "
             "farther than 1.25 times the reach from a road it reaches; 0 leaves the areas as they are.")

    def initAlgorithm(self, config=None):  # noqa: N802
        self._common()
        self.addParameter(QgsProcessingParameterNumber("REACH", "Reach (km, 0 = off)", optional=True, minValue=0,
                                                       type=QgsProcessingParameterNumber.Double, defaultValue=0))
        self.addParameter(QgsProcessingParameterBoolean("BANDS", "Bands between steps", defaultValue=False))
        self.addParameter(QgsProcessingParameterFeatureSink("OUTPUT", "Service areas", QgsProcessing.TypeVectorPolygon))

    def processAlgorithm(self, parameters, context, feedback):  # noqa: N802
        steps = parse_steps(self.parameterAsString(parameters, "STEPS", context))
        cost = self.parameterAsEnum(parameters, "COST", context)
        reach = self.parameterAsDouble(parameters, "REACH", context) if parameters.get("REACH") else 0.0
        with network(self.parameterAsString(parameters, "NETWORK", context), feedback, cost) as run:
            centres = self._centres(run, parameters, context, feedback)
            with tempfile.TemporaryDirectory(prefix="korvo-iso-") as tmp:
                path = os.path.join(tmp, "areas.shp")
                run.net.write_isochrones(path, centres, steps, bands=self.parameterAsBool(parameters, "BANDS", context),
                                         reach=reach or None, progress=relay(feedback))
                if not os.path.exists(path):
                    raise QgsProcessingException("No area reached")
                dest, _ = copy_layer(path, self, parameters, context, "OUTPUT", QgsWkbTypes.MultiPolygon, run.crs)
        return {"OUTPUT": dest}


class IsoLinks(_Areas):
    _id = "isolinks"
    _name = "Service areas (links)"
    _help = ("The links, or their parts, reached from the centres within the cost steps (km when shortest, "
             "minutes when fastest), cut at the steps, with the fields the library writes.")

    def initAlgorithm(self, config=None):  # noqa: N802
        self._common()
        self.addParameter(QgsProcessingParameterFeatureSink("OUTPUT", "Service area links", QgsProcessing.TypeVectorLine))

    def processAlgorithm(self, parameters, context, feedback):  # noqa: N802
        steps = parse_steps(self.parameterAsString(parameters, "STEPS", context))
        cost = self.parameterAsEnum(parameters, "COST", context)
        with network(self.parameterAsString(parameters, "NETWORK", context), feedback, cost) as run:
            centres = self._centres(run, parameters, context, feedback)
            with tempfile.TemporaryDirectory(prefix="korvo-isolinks-") as tmp:
                path = os.path.join(tmp, "links.shp")
                run.net.write_isolinks(path, centres, steps, progress=relay(feedback))
                dest, _ = copy_layer(path, self, parameters, context, "OUTPUT", QgsWkbTypes.MultiLineString, run.crs)
        return {"OUTPUT": dest}
