#!/usr/bin/python3
"""Makes the README's two QGIS pictures (not part of the tests): the Processing
toolbox with the korvo provider open, and korvo:serviceareas on the Monaco
roads rendered headless. Run with Debian's python3, QT_QPA_PLATFORM=offscreen,
KORVO_LIBRARY and PYTHONPATH=python set:

    QT_QPA_PLATFORM=offscreen KORVO_LIBRARY=build/libkorvo.so PYTHONPATH=python \\
        /usr/bin/python3 scripts/qgis_screenshots.py docs/qgis
"""
import os
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "qgis"))
sys.path.insert(0, "/usr/share/qgis/python/plugins")


def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix="korvo-shots-")
    os.environ["QGIS_CUSTOM_CONFIG_PATH"] = tmp
    from qgis.core import (QgsApplication, QgsFillSymbol, QgsGraduatedSymbolRenderer, QgsLineSymbol,
                           QgsMapRendererParallelJob, QgsMapSettings, QgsMarkerSymbol, QgsRectangle,
                           QgsRendererRange, QgsVectorLayer)
    from qgis.PyQt.QtCore import QSize
    from qgis.PyQt.QtGui import QColor
    app = QgsApplication([], True)
    app.initQgis()
    from processing.core.Processing import Processing
    Processing.initialize()
    import processing
    from korvo_processing.plugin import KorvoPlugin
    plugin = KorvoPlugin()
    plugin.initProcessing()

    # The toolbox: the processing tree view with the korvo provider expanded.
    from qgis.gui import QgsProcessingToolboxProxyModel, QgsProcessingToolboxTreeView
    view = QgsProcessingToolboxTreeView(None, QgsApplication.processingRegistry())
    view.setFilters(QgsProcessingToolboxProxyModel.FilterToolbox)
    view.setHeaderHidden(True)
    view.resize(420, 500)
    view.setWindowTitle("Processing Toolbox")
    model = view.model()
    for row in range(model.rowCount()):
        idx = model.index(row, 0)
        if model.data(idx) == "korvo":
            view.expandRecursively(idx) if hasattr(view, "expandRecursively") else view.expandAll()
            view.scrollTo(idx, view.PositionAtTop)
        else:
            view.collapse(idx)
    view.show()
    app.processEvents()
    view.grab().save(os.path.join(out_dir, "toolbox.png"))

    # A service area on Monaco.
    roads = os.path.join(ROOT, "data", "roads-monaco", "shp", "monaco_links.shp")
    net = os.path.join(tmp, "net")
    processing.run("korvo:buildnetwork", {"INPUT": roads, "ONEWAY_FIELD": "oneway", "FOLDER": net})
    centres = QgsVectorLayer("Point?crs=EPSG:4326", "centres", "memory")
    from qgis.core import QgsFeature, QgsGeometry, QgsPointXY
    f = QgsFeature()
    f.setGeometry(QgsGeometry.fromPointXY(QgsPointXY(7.4189, 43.7325)))
    centres.dataProvider().addFeature(f)
    areas = processing.run("korvo:serviceareas", {"NETWORK": net, "CENTRES": centres, "STEPS": "0.5,1,1.5,2",
                                                  "BANDS": True, "REACH": 0.15, "OUTPUT": "memory:"})["OUTPUT"]
    field = areas.fields().names()[-1]
    colours = ["#1a9850", "#91cf60", "#fee08b", "#fc8d59"]
    ranges = []
    for i, feat in enumerate(sorted(areas.getFeatures(), key=lambda g: g[field])):
        sym = QgsFillSymbol.createSimple({"color": colours[i % 4], "outline_color": "#555555", "outline_width": "0.2"})
        sym.setOpacity(0.75)
        ranges.append(QgsRendererRange(feat[field] - 1e-9, feat[field] + 1e-9, sym, "%s %s" % (field, feat[field])))
    areas.setRenderer(QgsGraduatedSymbolRenderer(field, ranges))
    road_layer = QgsVectorLayer(roads, "roads", "ogr")
    road_layer.renderer().setSymbol(QgsLineSymbol.createSimple({"color": "#303030", "width": "0.3"}))
    centres.renderer().setSymbol(QgsMarkerSymbol.createSimple({"name": "circle", "color": "#d7191c", "size": "3"}))
    settings = QgsMapSettings()
    settings.setLayers([centres, road_layer, areas])
    settings.setDestinationCrs(road_layer.crs())
    settings.setBackgroundColor(QColor("white"))
    settings.setOutputSize(QSize(800, 650))
    ext = QgsRectangle(road_layer.extent())
    ext.scale(1.02)
    settings.setExtent(ext)
    job = QgsMapRendererParallelJob(settings)
    job.start()
    job.waitForFinished()
    job.renderedImage().save(os.path.join(out_dir, "service_areas.png"))
    plugin.unload()


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "docs", "qgis"))
