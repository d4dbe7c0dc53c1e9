"""korvo:buildnetwork: a network folder from a line layer."""
import os

from qgis.core import (QgsFeature, QgsField, QgsFields, QgsProcessing, QgsProcessingException,
                       QgsProcessingOutputNumber, QgsProcessingParameterBoolean, QgsProcessingParameterFeatureSource,
                       QgsProcessingParameterField, QgsProcessingParameterFolderDestination,
                       QgsProcessingParameterString, QgsVectorFileWriter, QgsWkbTypes)
from qgis.PyQt.QtCore import QVariant

from ..common import LINKS_TABLE, KorvoAlgorithm, _lock, coord_unit, korvo, relay, write_settings

FORWARD = {"yes", "true", "1", "t", "y", "forward", "ft"}
BACKWARD = {"-1", "reverse", "backward", "tf", "r"}


def oneway_bits(value):
    if value is None:
        return 0
    text = str(value).strip().lower()
    if text.endswith(".0"):
        text = text[:-2]
    if text in FORWARD:
        return 1 << 9
    if text in BACKWARD:
        return 1 << 10
    return 0


def parse_speeds(text):
    """"0:50, 1:90" -> {0: 50.0, 1: 90.0}."""
    out = {}
    for item in (text or "").replace(";", ",").split(","):
        if not item.strip():
            continue
        try:
            k, v = item.split(":")
            k, v = int(k), float(v)
        except ValueError:
            raise QgsProcessingException("Class speeds are class:speed pairs, e.g. 0:50,1:90: %r" % item) from None
        if not 0 <= k <= 31 or not v >= 1:
            raise QgsProcessingException("Classes are 0..31 and speeds at least 1: %r" % item)
        out[k] = v
    return out


def _number(value):
    try:
        v = float(value)
    except (TypeError, ValueError):
        return None
    return v if v == v else None


class BuildNetwork(KorvoAlgorithm):
    _id = "buildnetwork"
    _name = "Build network"
    _group = "Network"
    _help = ("Builds a korvo network folder from a line layer: nodes where lines meet at their ends, one link "
             "per line part. Optional fields give one-way rules (yes/true/1 along the line, -1/reverse against "
             "it), a road class 0..31 (its speed from Class speeds, default 50), a speed in km/h per line "
             "(negative closes the line) and road names for driving directions. Coordinates stay in the "
             "layer's CRS. The speed-up structure makes later routes faster on large networks.")

    def initAlgorithm(self, config=None):  # noqa: N802
        self.addParameter(QgsProcessingParameterFeatureSource("INPUT", "Road lines", [QgsProcessing.TypeVectorLine]))
        self.addParameter(QgsProcessingParameterField("ONEWAY_FIELD", "One-way field", parentLayerParameterName="INPUT",
                                                      optional=True))
        self.addParameter(QgsProcessingParameterField("CLASS_FIELD", "Road class field (0..31)",
                                                      parentLayerParameterName="INPUT", optional=True,
                                                      type=QgsProcessingParameterField.Numeric))
        self.addParameter(QgsProcessingParameterString("CLASS_SPEEDS", "Class speeds (class:km/h, ...)",
                                                       optional=True, defaultValue=""))
        self.addParameter(QgsProcessingParameterField("SPEED_FIELD", "Speed field (km/h)",
                                                      parentLayerParameterName="INPUT", optional=True,
                                                      type=QgsProcessingParameterField.Numeric))
        self.addParameter(QgsProcessingParameterField("NAME_FIELD", "Road name field", parentLayerParameterName="INPUT",
                                                      optional=True))
        self.addParameter(QgsProcessingParameterBoolean("SPEEDUP", "Build the speed-up structure", defaultValue=False))
        self.addParameter(QgsProcessingParameterFolderDestination("FOLDER", "Network folder"))
        self.addOutput(QgsProcessingOutputNumber("NODES", "Nodes"))
        self.addOutput(QgsProcessingOutputNumber("LINKS", "Links"))

    def processAlgorithm(self, parameters, context, feedback):  # noqa: N802
        source = self.parameterAsSource(parameters, "INPUT", context)
        if source is None:
            raise QgsProcessingException("No road lines")
        folder = self.parameterAsString(parameters, "FOLDER", context)
        oneway = self.parameterAsString(parameters, "ONEWAY_FIELD", context)
        klass = self.parameterAsString(parameters, "CLASS_FIELD", context)
        speed = self.parameterAsString(parameters, "SPEED_FIELD", context)
        name = self.parameterAsString(parameters, "NAME_FIELD", context)
        speeds = parse_speeds(self.parameterAsString(parameters, "CLASS_SPEEDS", context))
        crs = source.sourceCrs()
        coord = coord_unit(crs)
        os.makedirs(folder, exist_ok=True)

        # One record per link, in link order: the attribute words, speeds and
        # names are per record, and the library reads them in that order.
        fields = QgsFields()
        fields.append(QgsField("name", QVariant.String, len=100))
        fields.append(QgsField("speed", QVariant.Double, len=12, prec=3))
        table = os.path.join(folder, LINKS_TABLE + ".shp")
        opts = QgsVectorFileWriter.SaveVectorOptions()
        opts.driverName = "ESRI Shapefile"
        opts.fileEncoding = "UTF-8"
        writer = QgsVectorFileWriter.create(table, fields, QgsWkbTypes.LineString, crs, context.transformContext(),
                                            opts)
        if writer.hasError():
            raise QgsProcessingException(writer.errorMessage())
        words = []
        total = source.featureCount() or 1
        for i, f in enumerate(source.getFeatures()):
            if feedback.isCanceled():
                del writer
                return {}
            g = f.geometry()
            if g.isNull() or g.isEmpty():
                continue
            parts = g.asMultiPolyline() if g.isMultipart() else [g.asPolyline()]
            word = 0
            if oneway:
                word |= oneway_bits(f[oneway])
            if klass:
                v = _number(f[klass])
                word |= int(v) & 31 if v is not None and 0 <= v <= 31 else 0
            kmh = _number(f[speed]) if speed else None
            for part in parts:
                if len(part) < 2:
                    continue
                out = QgsFeature(fields)
                out.setGeometry(type(g).fromPolylineXY(part))
                out.setAttributes([str(f[name]) if name and f[name] is not None else "", kmh or 0.0])
                writer.addFeature(out)
                words.append(word)
            feedback.setProgress(20 * i / total)
        del writer
        if not words:
            raise QgsProcessingException("The layer has no lines")

        settings = {"coord": coord, "unit": "km", "crs": crs.authid() or crs.toWkt(),
                    "attributes": bool(oneway or klass), "oneway": bool(oneway),
                    "speeds": {}, "speed_field": bool(speed), "names": bool(name)}
        if klass:
            settings["speeds"] = {str(k): speeds.get(k, 50.0) for k in range(32)}
        with _lock:
            try:
                net = korvo.Network.create(table, folder, coord=coord, unit="km", progress=relay(feedback))
            except korvo.KorvoError as e:
                raise QgsProcessingException(str(e)) from e
            try:
                if net.link_count != len(words):
                    raise QgsProcessingException("The network has %d links for %d lines: lines of zero length "
                                                 "were dropped" % (net.link_count, len(words)))
                if settings["attributes"]:
                    net.set_attributes(words, oneway=bool(oneway),
                                       speeds={int(k): v for k, v in settings["speeds"].items()})
                if speed:
                    net.read_speeds(os.path.join(folder, LINKS_TABLE + ".dbf"), "speed")
                if name:
                    net.road_names(os.path.join(folder, LINKS_TABLE + ".dbf"), "name")
                if self.parameterAsBool(parameters, "SPEEDUP", context):
                    feedback.pushInfo("Preparing the speed-up structure")
                    net.set_cost("time" if (klass or speed) else "distance")
                    net.create_speedup(progress=relay(feedback))
                    net.use_speedup(False)
                nodes, links = net.node_count, net.link_count
            except korvo.KorvoError as e:
                raise QgsProcessingException(str(e)) from e
            finally:
                net.close()
        write_settings(folder, settings)
        feedback.pushInfo("%d nodes, %d links" % (nodes, links))
        return {"FOLDER": folder, "NODES": nodes, "LINKS": links}
