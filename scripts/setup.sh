#!/usr/bin/env bash
# Installs what korvo needs on Debian (run as root, or with sudo at hand).
# "setup.sh demo" installs only what the demo needs; plain "setup.sh" everything for the tests;
# "setup.sh win64" only what the x86_64 DLL under wine64 needs (plain "setup.sh" includes it).
set -euo pipefail
mode=${1:-all}
need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo -n"; fi
if [ "$mode" = demo ]; then
  pkgs=(cmake g++ make gdal-bin python3 python3-matplotlib)
elif [ "$mode" = win64 ]; then
  pkgs=(wine wine64 mingw-w64 g++-mingw-w64-x86-64)
elif ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  need+=(__update__)
fi
[ "$mode" = demo ] || [ "$mode" = win64 ] || pkgs=(cmake g++ make clang libclang-rt-14-dev libgtest-dev libbenchmark-dev libboost-graph-dev
                           libcurl4-openssl-dev gdal-bin python3 python3-gdal python3-networkx python3-scipy python3-shapely python3-pyproj python3-numpy python3-pytest python3-venv python3-pip python3-setuptools python3-dask python3-distributed python3-tqdm python3-geopandas python3-matplotlib mingw-w64 g++-mingw-w64-i686
                           g++-mingw-w64-x86-64 wine64 pkg-config
                           wine wine32 ccache xauth xvfb
                           qgis python3-qgis qgis-providers)
for p in "${pkgs[@]}"; do
  have "$p" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  pkgs=()
  for p in "${need[@]}"; do [ "$p" = __update__ ] || pkgs+=("$p"); done
  [ ${#pkgs[@]} -eq 0 ] || $SUDO apt-get install -y -qq --no-install-recommends "${pkgs[@]}" < /dev/null
fi
