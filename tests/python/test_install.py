"""The package installed offline into a fresh virtual environment."""
import os
import shutil
import subprocess
import sys

from conftest import MONACO, OPTIONS, ROOT

SCRIPT = """
import os, sys, korvo
net = korvo.Network.create(sys.argv[1], sys.argv[2], coord=%(coord)r, unit=%(unit)r)
print(korvo.library_path())
print(korvo.__file__)
print(net.route(17, 250).cost)
""" % OPTIONS


def test_pip_install_into_fresh_venv(tmp_path):
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True)
    py = str(venv / "bin" / "python")
    # A copy, so that the build leaves nothing in the source tree; the library
    # goes beside the package, where the installed package finds it.
    src = tmp_path / "src"
    shutil.copytree(os.path.join(ROOT, "python"), src, ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
    lib = os.path.realpath(os.environ["KORVO_LIBRARY"])
    shutil.copy(lib, src / "korvo" / "libkorvo.so")
    subprocess.run([py, "-m", "pip", "install", "-q", "--no-build-isolation", "--no-index", str(src)], check=True)
    env = {k: v for k, v in os.environ.items() if k not in ("KORVO_LIBRARY", "PYTHONPATH")}
    run = subprocess.run([py, "-c", SCRIPT, MONACO, str(tmp_path / "net")], cwd=str(tmp_path), env=env,
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    lib_path, module, cost = run.stdout.split()
    site = str(venv / "lib")
    assert module.startswith(site) and lib_path.startswith(site)
    assert float(cost) > 0
