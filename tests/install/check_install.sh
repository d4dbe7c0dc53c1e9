#!/usr/bin/env bash
# Installs a built tree into a temporary prefix, then builds and runs a small C
# program with pkg-config and a small CMake project with find_package against
# it, and builds the Debian package and reads its contents.
# usage: check_install.sh SOURCE_DIR LINUX_BUILD_DIR
set -euo pipefail
src=$1 build=$2
here=$src/tests/install
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" > "$work/install.log"
lib=$(find "$prefix" -name 'libkorvo.so.*.*.*' | head -1)
[ -n "$lib" ] || fail "no versioned libkorvo.so under $prefix"
libdir=$(dirname "$lib")
soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libkorvo.so.0 ] || fail "soname is '$soname', not libkorvo.so.0"
[ "$(readlink "$libdir/libkorvo.so.0")" = "$(basename "$lib")" ] || fail "libkorvo.so.0 does not point at $lib"
[ "$(readlink "$libdir/libkorvo.so")" = libkorvo.so.0 ] || fail "libkorvo.so does not point at the soname"
cmp -s "$prefix/include/korvo.h" "$src/include/korvo.h" || fail "installed korvo.h differs"

echo "-- pkg-config"
export PKG_CONFIG_PATH=$libdir/pkgconfig
flags=$(pkg-config --cflags --libs korvo) || fail "pkg-config does not know korvo"
cc -o "$work/use_pc" "$here/use_korvo.c" $flags
readelf -d "$work/use_pc" | grep -q 'NEEDED.*\[libkorvo.so.0\]' || fail "the program does not need the soname"
LD_LIBRARY_PATH=$(pkg-config --variable=libdir korvo) "$work/use_pc"
resolved=$(LD_LIBRARY_PATH=$(pkg-config --variable=libdir korvo) ldd "$work/use_pc" | awk '/libkorvo/ { print $3 }')
[ "$(realpath "$resolved")" = "$(realpath "$lib")" ] || fail "the program loaded $resolved, not the installed library"

echo "-- find_package"
cmake -S "$here/cmake_project" -B "$work/cmake_build" -DCMAKE_PREFIX_PATH="$prefix" > "$work/cmake.log" ||
  { cat "$work/cmake.log"; fail "find_package(korvo) failed"; }
cmake --build "$work/cmake_build" > "$work/cmake_build.log" || { cat "$work/cmake_build.log"; fail "build failed"; }
"$work/cmake_build/use_korvo"
resolved=$(ldd "$work/cmake_build/use_korvo" | awk '/libkorvo/ { print $3 }')
[ "$(realpath "$resolved")" = "$(realpath "$lib")" ] || fail "the CMake project loaded $resolved, not the installed library"

echo "-- Python package"
pydir=$(dirname "$(find "$prefix" -path '*/korvo/__init__.py' | head -1)")
[ -d "$pydir" ] || fail "no korvo Python package under $prefix"
loaded=$(cd "$work" && env -u KORVO_LIBRARY PYTHONPATH="$(dirname "$pydir")" /usr/bin/python3 -c 'import korvo; print(korvo.library_path())') ||
  fail "the installed Python package does not import"
[ "$(realpath "$loaded")" = "$(realpath "$libdir/libkorvo.so.0")" ] || fail "the Python package loaded $loaded, not the installed library"

echo "-- Debian package"
# cpack installs through the preinstall target, which builds every target first.
(cd "$build" && cpack -G DEB -B "$work/deb" > "$work/cpack.log") || { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/deb/korvo_*.deb)
contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
for f in ./usr/include/korvo.h ./usr/lib/libkorvo.so.0 ./usr/lib/libkorvo.so ./usr/lib/pkgconfig/korvo.pc \
         ./usr/lib/cmake/korvo/korvoConfig.cmake ./usr/lib/cmake/korvo/korvoTargets.cmake \
         ./usr/lib/python3/dist-packages/korvo/__init__.py ./usr/lib/python3/dist-packages/korvo/_installed.py; do
  grep -qx "$f" <<< "$contents" || fail "$f missing from $(basename "$deb")"
done
[ "$(dpkg-deb -f "$deb" Package)" = korvo ] || fail "package name"
echo "install, pkg-config, find_package, the Python package and the Debian package: ok"
