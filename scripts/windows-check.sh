#!/usr/bin/env bash
# Cross-builds the engine and corvanta-cli for Windows (mingw-w64) and tests
# them under wine: the engine tests that run there; the command line's new,
# add, extract, rm, defrag and check; a change killed on Linux and finished
# on Windows through its journal; the names Windows refuses and a link in
# the destination; archives and hash lists byte-identical to the Linux
# build's; and the zip: its exe stripped and running, its texts in CRLF,
# every static library's notice. Installs nothing (scripts/deps.sh does).
# Usage: scripts/windows-check.sh [BUILD_DIR] [LINUX_BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(realpath -m "${1:-build/windows}")
linux_build=$(realpath -m "${2:-build/release}")
linux_cli=$linux_build/cli/corvanta-cli
kill_lib=$linux_build/tests/libcorvanta_kill_at_write.so
started=$SECONDS

for tool in x86_64-w64-mingw32-g++-posix wine64; do
  command -v "$tool" >/dev/null || PATH=$PATH:/usr/lib/wine
  command -v "$tool" >/dev/null || { echo "windows-check: $tool is missing (scripts/deps.sh all)"; exit 1; }
done
[ -x "$linux_cli" ] && [ -f "$kill_lib" ] || { echo "windows-check: build $linux_build first"; exit 1; }

cmake -S . -B "$build" --preset windows >/dev/null
cmake --build "$build" -j "$(nproc)" --target corvanta-cli engine_tests_win
win_cli=$build/cli/corvanta-cli.exe

# A prefix of our own, made once.
export WINEPREFIX=$build/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -f "$WINEPREFIX/system.reg" ] || wine64 wineboot -i >/dev/null 2>&1

echo "== engine tests under wine"
# From the build folder: the command line's tests make their folder here.
(cd "$build" && wine64 tests/windows/engine_tests_win.exe --gtest_brief=1)

work=$build/check
rm -rf "$work" && mkdir -p "$work"
cd "$work"
fail() { echo "windows-check: $*" >&2; exit 1; }
win() { wine64 "$win_cli" "$@"; }

mkdir -p src/maps src/empty
printf 'hello\n' >src/readme.txt
printf 'menu\n' >"src/café €.txt"
seq 1 60000 >src/maps/level1.map
head -c 200000 /dev/urandom >src/maps/noise.bin
: >src/maps/zero.dat

# The same archive from each command line: names one by one, since the two
# systems list a folder's entries in different orders.
make_archive() {  # RUNNER FOLDER
  local run=$1 dir=$2
  mkdir -p "$dir"
  $run new "$dir/a.vfs" --cluster-size 512 --clusters 2048
  $run add "$dir/a.vfs" src/readme.txt "src/café €.txt" src/empty
  $run mkdir "$dir/a.vfs" maps
  $run add "$dir/a.vfs" --to maps src/maps/level1.map src/maps/noise.bin src/maps/zero.dat
}
same_archives() {  # FOLDER FOLDER
  cmp "$1/a.vfs" "$2/a.vfs" && cmp "$1/a.ht" "$2/a.ht"
}

echo "== the same archive from both builds"
day=$(date +%F)
make_archive win w
make_archive "$linux_cli" l
if ! same_archives w l; then
  # Made either side of midnight: the stored dates differ. Once more.
  [ "$(date +%F)" != "$day" ] || fail "the Windows and Linux archives differ"
  rm -rf w l && make_archive win w && make_archive "$linux_cli" l && same_archives w l ||
    fail "the Windows and Linux archives differ"
fi

echo "== extract, rm, defrag and check under wine"
win extract w/a.vfs out >/dev/null
diff -r src out >/dev/null || fail "the extracted files and folders differ from their sources"
win rm w/a.vfs maps/noise.bin readme.txt
win defrag w/a.vfs >/dev/null
win check w/a.vfs >/dev/null
"$linux_cli" rm l/a.vfs maps/noise.bin readme.txt
"$linux_cli" defrag l/a.vfs >/dev/null
same_archives w l || fail "after rm and defrag the archives differ"
[ "$(win cat w/a.vfs maps/level1.map | md5sum)" = "$(md5sum <src/maps/level1.map | cut -c1-32)  -" ] ||
  fail "cat gave other bytes"

echo "== a change killed on Linux is finished on Windows through its journal"
mkdir -p k
cp l/a.vfs l/a.ht k/
cp -r l done
"$linux_cli" rm done/a.vfs "café €.txt"
WRITE_COUNT_FILE=$work/writes LD_PRELOAD=$kill_lib "$linux_cli" rm l/a.vfs "café €.txt" >/dev/null
# A shell of its own reports the kill, to /dev/null.
KILL_AT_WRITE=$(($(cat writes) / 2)) LD_PRELOAD=$kill_lib \
  bash -c '"$@"; exit $?' - "$linux_cli" rm k/a.vfs "café €.txt" 2>/dev/null &&
  fail "the killed change ran to its end"
[ -f k/a.vfs-journal ] || fail "the killed change left no journal"
win ls k/a.vfs 2>/dev/null | grep -q "café €.txt" || fail "a reader under wine saw the unfinished change"
win rm k/a.vfs "café €.txt" 2>/dev/null
[ ! -e k/a.vfs-journal ] || fail "the journal is still there"
same_archives k done || fail "the rolled-back and redone change differs from Linux's"

echo "== names Windows refuses, and a link in the destination"
mkdir -p odd/maps outside
printf 'x\n' >odd/CON.txt
printf 'y\n' >odd/aux
printf 'z\n' >"odd/trailing."
printf 'm\n' >odd/maps/level2.map
"$linux_cli" new odd.vfs
"$linux_cli" add odd.vfs odd/CON.txt odd/aux "odd/trailing." odd/maps
mkdir -p dest && ln -s ../outside dest/maps
if win extract odd.vfs dest 2>errors; then fail "extract took every name"; fi
grep -q "keeps for a device" errors || fail "CON.txt was not refused as a device name"
grep -qF '"trailing." was not extracted: its path has the name "trailing.", which ends in a dot that Windows drops' errors ||
  fail "a name ending in a dot was not refused in so many words"
grep -qF '"maps/level2.map" was not extracted: ' errors || fail "the refusal doesn't name the stored path with /"
grep -q "is a link" errors || fail "the link in the destination was not refused"
[ -z "$(ls outside)" ] || fail "extract wrote through the link"
[ ! -e dest/CON.txt ] && [ ! -e dest/aux ] || fail "a device name was written"

echo "== the zip"
zip=$("$root/scripts/windows-zip.sh" "$build" | tail -n 1)
mkdir unzipped && (cd unzipped && cmake -E tar xf "$zip")
inside=(unzipped/*/)
[ "${#inside[@]}" = 1 ] || fail "the zip holds more than one folder"
for file in corvanta-cli.exe README.txt LICENSES.txt; do
  [ -f "${inside[0]}$file" ] || fail "the zip lacks $file"
done
sections=$(x86_64-w64-mingw32-objdump -h "${inside[0]}corvanta-cli.exe")
if grep -q '\.debug' <<<"$sections"; then fail "the zip's corvanta-cli.exe is not stripped"; fi
wine64 "${inside[0]}corvanta-cli.exe" --version | grep -q "^corvanta-cli " || fail "the zip's corvanta-cli.exe doesn't run"
for text in README.txt LICENSES.txt; do
  awk '!/\r$/ { bare = 1 } END { exit bare }' "${inside[0]}$text" || fail "$text has lines without CRLF"
done
for library in CLI11 zlib winpthreads; do
  grep -q "==== .*$library" "${inside[0]}LICENSES.txt" || fail "LICENSES.txt lacks $library's notice"
done

cd "$root"
echo "windows-check: passed in $((SECONDS - started)) s"
