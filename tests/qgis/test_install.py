"""The plugin zip installed into a fresh QGIS profile, found and run by qgis_process."""
import json
import os
import shutil
import subprocess
import sys
import zipfile

import pytest

from conftest import ROOT


def qgis_process():
    # Debian's qgis_process wrapper passes an option the 3.22 binary refuses; call the binary.
    for name in ("/usr/bin/qgis_process.bin", shutil.which("qgis_process")):
        if name and os.path.exists(name):
            return name
    pytest.skip("qgis_process not installed")


@pytest.fixture(scope="module")
def profile_root(tmp_path_factory):
    """A profile folder with only the zip unpacked into it and the plugin enabled."""
    out = tmp_path_factory.mktemp("zip")
    zip_path = str(out / "korvo_processing.zip")
    subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "make_qgis_plugin.py"), "--out", zip_path],
                   check=True, capture_output=True)
    with zipfile.ZipFile(zip_path) as z:
        names = z.namelist()
        assert "korvo_processing/metadata.txt" in names and "korvo_processing/ext/korvo/network.py" in names
        assert not any("__pycache__" in n for n in names)
        root = out / "config"
        default = root / "profiles" / "default"
        z.extractall(default / "python" / "plugins")
    (default / "QGIS").mkdir(parents=True)
    (default / "QGIS" / "QGIS3.ini").write_text("[PythonPlugins]\nkorvo_processing=true\n")
    return root


def test_zip_installs_and_qgis_process_runs_service_areas(profile_root, monaco, tmp_path):
    env = dict(os.environ, QGIS_CUSTOM_CONFIG_PATH=str(profile_root), HOME=str(tmp_path), QT_QPA_PLATFORM="offscreen")
    env.pop("PYTHONPATH", None)  # the package comes from the zip
    out = tmp_path / "areas.gpkg"
    centres = tmp_path / "centres.geojson"
    centres.write_text(json.dumps({"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {}, "geometry": {"type": "Point", "coordinates": [7.41889, 43.73255]}}]}))
    run = subprocess.run([qgis_process(), "--json", "run", "korvo:serviceareas", "--",
                          "NETWORK=%s" % monaco, "CENTRES=%s" % centres, "STEPS=0.3,0.6", "COST=0",
                          "OUTPUT=%s" % out], env=env, capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stdout[-2000:] + run.stderr[-2000:]
    result = json.loads(run.stdout[run.stdout.index("{"):])
    assert result["results"]["OUTPUT"].startswith(str(out))

    from qgis.core import QgsVectorLayer
    import korvo
    layer = QgsVectorLayer(str(out), "areas", "ogr")
    assert layer.isValid() and layer.featureCount() == 2
    with korvo.Network(monaco, coord="latlong", unit="km") as net:
        net.load_attributes(oneway=True)
        want = net.write_isochrones(str(tmp_path / "want.shp"), [(7.41889, 43.73255)], [0.3, 0.6])
    want = QgsVectorLayer(want, "want", "ogr")
    assert sorted(f.geometry().area() for f in layer.getFeatures()) == pytest.approx(
        sorted(f.geometry().area() for f in want.getFeatures()), rel=1e-4)
