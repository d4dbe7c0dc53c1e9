"""One headless QGIS for the session, the plugin from the source tree, and the
Monaco roads built into a network folder by korvo:buildnetwork."""
import os
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MONACO = os.path.join(ROOT, "data", "roads-monaco", "shp", "monaco_links.shp")
os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
sys.path.insert(0, os.path.join(ROOT, "qgis"))
sys.path.insert(0, "/usr/share/qgis/python/plugins")


def pytest_sessionstart(session):
    try:
        import qgis.core  # noqa: F401 (present or not)
    except ImportError:
        if os.environ.get("KORVO_REQUIRE_TOOLS"):
            raise
        print("qgis (python3-qgis) not installed: skipped")
        os._exit(77)


@pytest.fixture(scope="session")
def qgis_app(tmp_path_factory):
    from qgis.core import QgsApplication
    # A profile of its own, so nothing is read from or written to the user's.
    os.environ["QGIS_CUSTOM_CONFIG_PATH"] = str(tmp_path_factory.mktemp("profile"))
    app = QgsApplication([], False)
    app.initQgis()
    from processing.core.Processing import Processing
    Processing.initialize()
    from korvo_processing.plugin import KorvoPlugin
    plugin = KorvoPlugin()
    plugin.initProcessing()
    yield app
    plugin.unload()


@pytest.fixture(scope="session")
def monaco(qgis_app, tmp_path_factory):
    """A network folder with one-way rules and road names from the Monaco fields."""
    import processing
    folder = str(tmp_path_factory.mktemp("monaco"))
    res = processing.run("korvo:buildnetwork", {"INPUT": MONACO, "ONEWAY_FIELD": "oneway", "NAME_FIELD": "name",
                                                "SPEEDUP": True, "FOLDER": folder})
    assert res["LINKS"] == 1170
    return folder
