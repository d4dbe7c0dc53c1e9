#!/bin/sh
# Compares a built library's export table with the list of implemented exports.
# usage: check_exports.sh so|dll LIBRARY LIST  (OBJDUMP names the objdump for a 64-bit DLL)
set -eu
kind=$1 lib=$2 list=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sort -u "$list" | grep -v '^$' > "$tmp/want"
case $kind in
  so) nm -D --defined-only "$lib" | awk '$2 == "T" { print $3 }' | sort -u > "$tmp/have" ;;
  dll) "${OBJDUMP:-i686-w64-mingw32-objdump}" -p "$lib" |
         awk '/\[Ordinal\/Name Pointer\] Table/ { on = 1; next } on && /^[ \t]*\[/ { print $NF } on && /^$/ { on = 0 }' |
         sort -u > "$tmp/have" ;;
  *) echo "unknown kind $kind" >&2; exit 2 ;;
esac
if ! diff -u "$tmp/want" "$tmp/have"; then
  echo "export table of $lib differs from $list" >&2
  exit 1
fi
echo "$(wc -l < "$tmp/have") exports match"
