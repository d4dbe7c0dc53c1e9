#!/usr/bin/env bash
# toolreg against a real wine registry: toolreg.exe under wine, then the Linux
# build editing a prefix's user.reg, each read back with `wine reg query`.
# Arguments: <Windows build dir> <Linux build dir>; WINEPREFIX is a fresh,
# booted prefix.
set -uo pipefail
win_build=$1
linux_build=$2
: "${WINEPREFIX:?a wine prefix is needed}"
export WINEDEBUG=-all

exe=$win_build/toolreg.exe
linux_exe=$linux_build/toolreg/toolreg
[ -f "$exe" ] || { echo "missing $exe"; exit 1; }
[ -x "$linux_exe" ] || { echo "missing $linux_exe"; exit 1; }

work=$(mktemp -d)
second_prefix=
cleanup() {
  if [ -n "$second_prefix" ]; then WINEPREFIX=$second_prefix wineserver -k 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "  FAILED: $*"; failures=$((failures + 1)); }

base='HKCU\Software\MapInfo\MapInfo\Professional'

# Seeds the entries of every case: an old entry of marker 4 at 10000, a
# foreign one at 10001, one of marker 3 at 10002, a foreign one whose marker
# is text at 10003; an empty Tools list for 750; a version not in the list.
seed() {
  local k=$base'\1500\tools'
  wine reg add "$k\\10000" /v Title /d "Wendor 4.10" /f
  wine reg add "$k\\10000" /v KovantoKey /t REG_DWORD /d 4 /f
  wine reg add "$k\\10001" /v Title /d "Other tool" /f
  wine reg add "$k\\10002" /v Title /d "Wendor 3.5" /f
  wine reg add "$k\\10002" /v KovantoKey /t REG_DWORD /d 3 /f
  wine reg add "$k\\10003" /v Title /d "Text marker" /f
  wine reg add "$k\\10003" /v KovantoKey /d 4 /f
  wine reg add "$base\\750\\tools" /f
  wine reg add "$base\\1600\\tools\\10000" /v Title /d "Wendor 4.10" /f
  wine reg add "$base\\1600\\tools\\10000" /v KovantoKey /t REG_DWORD /d 4 /f
} > /dev/null 2>&1

# The whole MapInfo tree as "key|name|type|data" lines.
dump() {
  wine reg query "$base" /s 2>/dev/null | tr -d '\r' | awk '
    /^HKEY_/ { key = $0; sub(/^HKEY_CURRENT_USER\\Software\\MapInfo\\MapInfo\\Professional\\?/, "", key); print key "|"; next }
    /^    / { line = $0; sub(/^    /, "", line); n = split(line, f, /    /);
              data = f[3]; for (i = 4; i <= n; i++) data = data "    " f[i];
              print key "|" f[1] "|" f[2] "|" data }'
}

expect_line() {  # dump file, line, description
  grep -qxF -- "$2" "$1" || fail "$3: no line '$2'"
}
expect_no_key() {  # dump file, key
  grep -q "^$(printf '%s' "$2" | sed 's/\\/\\\\/g')|" "$1" && fail "key $2 should not exist"
}

check_registered() {  # dump file, label
  local d=$1 t='1500\tools'
  # The old own entry was removed first, so the new one took its number.
  expect_line "$d" "$t\\10000|Title|REG_SZ|Wendor 4.14" "$2"
  expect_line "$d" "$t\\10000|Description|REG_SZ|Network Analysis System" "$2"
  expect_line "$d" "$t\\10000|Owner|REG_SZ|USER_DEFINED" "$2"
  expect_line "$d" "$t\\10000|Autoload|REG_DWORD|0x0" "$2"
  expect_line "$d" "$t\\10000|Location|REG_SZ|C:\\add in\\wendor.mbx" "$2"
  expect_line "$d" "$t\\10000|KovantoKey|REG_DWORD|0x4" "$2"
  [ "$(grep -c "^$(printf '%s' "$t" | sed 's/\\/\\\\/g')\\\\10000|" "$d")" = 7 ] || fail "$2: 10000 has other values"
  # Foreign and older entries are untouched, a text marker included.
  expect_line "$d" "$t\\10001|Title|REG_SZ|Other tool" "$2"
  expect_line "$d" "$t\\10002|KovantoKey|REG_DWORD|0x3" "$2"
  expect_line "$d" "$t\\10003|KovantoKey|REG_SZ|4" "$2"
  expect_no_key "$d" "$t\\10004"
  # An installed version without tools gets the entry at 10000.
  expect_line "$d" "750\\tools\\10000|Title|REG_SZ|Wendor 4.14" "$2"
  # A version outside the list is not visited.
  expect_line "$d" "1600\\tools\\10000|Title|REG_SZ|Wendor 4.10" "$2"
  expect_no_key "$d" "1600\\tools\\10001"
}

run_rc() { "$@" > /dev/null 2> "$work/stderr"; echo $?; }

echo "   toolreg.exe under wine"
seed
dump > "$work/seeded.txt"
[ -s "$work/seeded.txt" ] || fail "seeding did not work"
for v in "" "x4" ".14"; do
  rc=$(run_rc wine "$exe" 'C:\add in' "$v")
  [ "$rc" = 1 ] || fail "version '$v': exit status $rc, expected 1"
  grep -q "is not a valid integer value" "$work/stderr" || fail "version '$v': no message on stderr"
done
dump > "$work/after-bad.txt"
cmp -s "$work/seeded.txt" "$work/after-bad.txt" || fail "a bad version changed the registry"

rc=$(run_rc wine "$exe" 'C:\add in' 4.14)
[ "$rc" = 0 ] || fail "toolreg.exe exit status $rc"
dump > "$work/win.txt"
check_registered "$work/win.txt" "toolreg.exe"

# A second run leaves one entry per version, in the same place.
rc=$(run_rc wine "$exe" 'C:\add in' 4.14)
[ "$rc" = 0 ] || fail "second toolreg.exe run: exit status $rc"
dump > "$work/win2.txt"
cmp -s "$work/win.txt" "$work/win2.txt" || { fail "second run changed the registry"; diff "$work/win.txt" "$work/win2.txt"; }

echo "   Linux toolreg on user.reg"
# A copy of the booted prefix, before anything was seeded into it.
wine reg delete "$base" /f > /dev/null 2>&1
wine reg delete 'HKCU\Software\MapInfo' /f > /dev/null 2>&1
wineserver -w
second_prefix=$work/prefix
cp -a "$WINEPREFIX" "$second_prefix"
(
  export WINEPREFIX=$second_prefix
  seed
  wineserver -w  # the server writes user.reg when it stops
  cp "$WINEPREFIX/user.reg" "$work/user.reg.seeded"
  rc=$(run_rc "$linux_exe" 'C:\add in' "")
  [ "$rc" = 1 ] || fail "Linux toolreg, empty version: exit status $rc"
  cmp -s "$WINEPREFIX/user.reg" "$work/user.reg.seeded" || fail "a bad version changed user.reg"
  # While wine runs in the prefix its server owns the registry: refused.
  wineserver -p 30
  # It locks its folder before it opens its socket: wait for the socket.
  sid=$(printf 'server-%x-%x' $(stat -c '%d %i' "$WINEPREFIX"))
  for _ in $(seq 100); do
    up=no
    for sock in /tmp/.wine-"$(id -u)"/"$sid"/socket /tmp/wine-*/"$sid"/socket "${TMPDIR:-/tmp}"/wine-*/"$sid"/socket; do
      [ -S "$sock" ] && up=yes
    done
    [ $up = yes ] && break
    sleep 0.1
  done
  rc=$(run_rc "$linux_exe" 'C:\add in' 4.14)
  [ "$rc" = 1 ] || fail "Linux toolreg with wine running: exit status $rc, expected 1"
  grep -q "wine is running" "$work/stderr" || fail "Linux toolreg with wine running: no message"
  wineserver -k
  wineserver -w
  cmp -s "$WINEPREFIX/user.reg" "$work/user.reg.seeded" || fail "user.reg changed while wine was running"
  rc=$(run_rc "$linux_exe" 'C:\add in' 4.14)
  [ "$rc" = 0 ] || { fail "Linux toolreg exit status $rc"; cat "$work/stderr"; }
  dump > "$work/linux.txt"
  wineserver -w
  check_registered "$work/linux.txt" "Linux toolreg"
  # The same entries as the Windows program made.
  diff "$work/win.txt" "$work/linux.txt" > "$work/diff.txt" || { fail "Linux and Windows results differ"; cat "$work/diff.txt"; }
  exit $failures
)
failures=$((failures + $?))

if [ "$failures" -ne 0 ]; then
  echo "   toolreg: $failures failure(s)"
  exit 1
fi
echo "   toolreg: all checks passed"
