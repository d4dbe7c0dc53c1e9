#!/usr/bin/env bash
# Installs what korvo needs to build and test on Debian (run as root, or with sudo at hand).
set -euo pipefail
need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo -n"; fi
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  need+=(__update__)
fi
for p in cmake g++ make clang libclang-rt-14-dev libgtest-dev libbenchmark-dev libboost-graph-dev \
         libcurl4-openssl-dev gdal-bin python3 python3-networkx mingw-w64 g++-mingw-w64-i686 \
         wine wine32 ccache xauth; do
  have "$p" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  pkgs=()
  for p in "${need[@]}"; do [ "$p" = __update__ ] || pkgs+=("$p"); done
  [ ${#pkgs[@]} -eq 0 ] || $SUDO apt-get install -y -qq --no-install-recommends "${pkgs[@]}" < /dev/null
fi
