#!/usr/bin/env bash
# Times rename, move and mkdir against archives of growing size, each beside
# adding one tiny file (which pays the same header write and digest), and
# how much each grows from the smallest archive to the largest; update of an
# unchanged folder against md5sum over that folder; and a keystroke in the
# window's filter box over 20,000 listed rows, when the window's tests are
# built beside the command line. Prints medians and ratios to
# bench/out/names.txt. Like bench/run.sh it doesn't
# pass or fail on time: it exits 0 when every measure ran, and 1 when an
# unchanged update wrote to the archive.
#
# Usage: bench/names.sh [--quick] [--cli PATH]
#   --quick     smaller archives and a 20 MB folder instead of 200 MB
#   --cli PATH  the corvanta-cli to time (default: build/release/cli/corvanta-cli)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

quick=0
cli=$root/build/release/cli/corvanta-cli
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1 ;;
    --cli) [ $# -ge 2 ] || { echo "bench/names.sh: --cli needs a path" >&2; exit 2; }
           cli=$2; shift ;;
    --cli=*) cli=${1#--cli=} ;;
    -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    *) echo "bench/names.sh: unknown argument: $1" >&2; exit 2 ;;
  esac
  shift
done
[ -x "$cli" ] || { echo "bench/names.sh: no corvanta-cli at $cli (use --cli)" >&2; exit 2; }
cli=$(realpath "$cli")

out=$root/bench/out
work=$out/names-work
mkdir -p "$out"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
report=$out/names.txt
: > "$report"
runs=5
log() { echo "bench: $*" >&2; }
say() { echo "$*" | tee -a "$report"; }

now() { date +%s.%N; }
# Median wall time in seconds of running "$@" runs times.
median() {
  local t=() s e
  for _ in $(seq $runs); do
    s=$(now); "$@" > /dev/null; e=$(now)
    t+=("$(echo "$e - $s" | bc)")
  done
  printf '%s\n' "${t[@]}" | sort -g | sed -n "$(( (runs + 1) / 2 ))p"
}

# Files of one folder: count small files and one filler of fillerMB.
make_folder() {
  local dir=$1 count=$2 fillerMB=$3 i
  mkdir -p "$dir/many"
  for i in $(seq "$count"); do printf 'file %d\n' "$i" > "$dir/many/f$i.txt"; done
  head -c $((fillerMB * 1024 * 1024)) /dev/urandom > "$dir/filler.bin"
}

if [ $quick -eq 1 ]; then sizes="500:8 5000:80"; folderMB=20; else sizes="1000:16 10000:160 30000:480"; folderMB=200; fi

say "rename, move and mkdir by archive size (median of $runs, seconds; ratio to adding one tiny file)"
say "files  MB    add-one  rename  move   mkdir  rename/add move/add mkdir/add"
first=""
for size in $sizes; do
  count=${size%%:*}
  mb=${size##*:}
  a=$work/a$count.vfs
  log "archive of $count files and $mb MB"
  make_folder "$work/src$count" "$count" "$mb"
  clusters=$(( (mb * 1024 * 1024 / 4096) + count * 2 + 4096 ))
  "$cli" new "$a" --clusters $clusters --root-entries 64 > /dev/null
  "$cli" add "$a" "$work/src$count/many" "$work/src$count/filler.bin" > /dev/null
  echo tiny > "$work/tiny.txt"
  tadd=$(median "$cli" add "$a" "$work/tiny.txt")
  # Each timed command is undone by the next, so every run sees the same archive.
  flip=0
  rename_once() { if [ $flip -eq 0 ]; then "$cli" mv "$a" many/f1.txt many/g1.txt; flip=1; else "$cli" mv "$a" many/g1.txt many/f1.txt; flip=0; fi; }
  trename=$(median rename_once)
  move_once() { if [ -n "$("$cli" ls "$a" many/f2.txt 2>/dev/null)" ]; then "$cli" mv "$a" many/f2.txt /; else "$cli" mv "$a" f2.txt many; fi; }
  tmove=$(median move_once)
  n=0
  mkdir_once() { n=$((n + 1)); "$cli" mkdir "$a" "made/d$n.$RANDOM"; }
  tmkdir=$(median mkdir_once)
  say "$(printf '%-6s %-5s %-8.3f %-7.3f %-6.3f %-6.3f %-10s %-8s %s' "$count" "$mb" "$tadd" "$trename" "$tmove" "$tmkdir" \
    "$(echo "scale=2; $trename / $tadd" | bc)" "$(echo "scale=2; $tmove / $tadd" | bc)" "$(echo "scale=2; $tmkdir / $tadd" | bc)")"
  rm -rf "$work/src$count" "$a" "${a%.vfs}.ht"
  [ -n "$first" ] || first="$count $tadd $trename $tmove $tmkdir"
  last="$count $tadd $trename $tmove $tmkdir"
done
read -r c0 a0 r0 m0 k0 <<< "$first"
read -r c1 a1 r1 m1 k1 <<< "$last"
say "from $c0 to $c1 files ($(echo "scale=1; $c1 / $c0" | bc)x): add-one grows $(echo "scale=2; $a1 / $a0" | bc)x," \
  "rename $(echo "scale=2; $r1 / $r0" | bc)x, move $(echo "scale=2; $m1 / $m0" | bc)x, mkdir $(echo "scale=2; $k1 / $k0" | bc)x"

log "update of an unchanged ${folderMB} MB folder"
folder=$work/folder
mkdir -p "$folder/data" "$folder/text"
head -c $((folderMB * 1024 * 1024 / 2)) /dev/urandom > "$folder/data/random.bin"
for i in $(seq 200); do head -c $((folderMB * 1024 * 1024 / 400)) /dev/urandom | base64 > "$folder/text/t$i.txt"; done
u=$work/u.vfs
"$cli" new "$u" --clusters $(( folderMB * 1024 * 1024 / 4096 * 2 )) > /dev/null
"$cli" update "$u" "$folder" > /dev/null
before=$(md5sum "$u" "${u%.vfs}.ht")
tupdate=$(median "$cli" update "$u" "$folder")
tmd5=$(median bash -c "find '$folder' -type f -print0 | xargs -0 md5sum")
after=$(md5sum "$u" "${u%.vfs}.ht")
say ""
say "update of an unchanged $(du -sm "$folder" | cut -f1) MB folder: $(printf '%.3f' "$tupdate")s, md5sum over it: $(printf '%.3f' "$tmd5")s, ratio $(echo "scale=2; $tupdate / $tmd5" | bc) (target at most 1.5)"
if [ "$before" != "$after" ]; then say "the unchanged update wrote to the archive"; exit 1; fi
say "the archive and its .ht list are byte for byte as before"

# The window's filter: the slowest and the mean keystroke as its test types.
gui=$(dirname "$cli")/../tests/gui/gui_name_tests
if [ -x "$gui" ]; then
  log "filter keystrokes over 20,000 rows"
  figure=$(QT_QPA_PLATFORM=offscreen "$gui" filterKeystrokeOverManyRows 2>&1 |
    sed -n 's/.*filter keystroke over 20,000 rows: //p')
  say ""
  say "filter keystroke over 20,000 listed rows: ${figure:-not measured} (target under 50 ms)"
else
  log "no window tests at $gui: the filter keystroke is not timed"
fi
log "report in $report"
