"""The korvo Processing provider."""
import os

from qgis.core import QgsProcessingProvider
from qgis.PyQt.QtGui import QIcon


class KorvoProvider(QgsProcessingProvider):
    def id(self):
        return "korvo"

    def name(self):
        return "korvo"

    def longName(self):  # noqa: N802
        return "korvo road networks"

    def icon(self):
        return QIcon(os.path.join(os.path.dirname(__file__), "icon.svg"))

    def loadAlgorithms(self):  # noqa: N802
        from .algorithms import all_algorithms
        for alg in all_algorithms():
            self.addAlgorithm(alg)
