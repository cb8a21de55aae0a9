#!/usr/bin/env bash
# Times the window's extraction and defragmentation against corvanta-cli's
# on the same archives: extract of everything (targets: the window within
# 1.5 times the command line) and defrag of one fragmented archive, copied
# afresh for every run (within 1.2 times). The window runs offscreen through
# bench/window_bench.cpp; its figures are the requests alone, its open is
# noted beside them. The data are Debian's game packages, or generated files
# where none are installed. Medians of three runs go to bench/out/window.txt.
#
# Usage: bench/window.sh [--build DIR]   (default: build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
. "$root/bench/fragment.sh"

build=$root/build/release
while [ $# -gt 0 ]; do
  case $1 in
    --build) [ $# -ge 2 ] || { echo "bench/window.sh: --build needs a folder" >&2; exit 2; }
             build=$2; shift ;;
    -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    *) echo "bench/window.sh: unknown argument: $1" >&2; exit 2 ;;
  esac
  shift
done
build=$(cd "$build" && pwd)
cli=$build/cli/corvanta-cli
window=$build/bench/corvanta_window_bench
for p in "$cli" "$window"; do
  [ -x "$p" ] || { echo "bench/window.sh: no $p (a build with the window and bench/)" >&2; exit 1; }
done

out=$root/bench/out
work=$out/window-work
mkdir -p "$out"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
MB=$((1024 * 1024))
log() { echo "window.sh: $*" >&2; }

# --- the data -----------------------------------------------------------------------

games=/usr/share/games
src=$work/src
mkdir -p "$src"
# Files an archive holds under their own names: printable ASCII, parts of
# at most 64 characters, no two alike but for case.
for top in neverball frozen-bubble doom; do
  [ -d "$games/$top" ] && find -L "$games/$top" -type f -printf "$top/%P\n"
done | LC_ALL=C awk '
  /[^ -~]/ { next }
  { n = split($0, part, "/"); for (i = 1; i <= n; i++) if (length(part[i]) > 64) next }
  { key = tolower($0); if (key in seen) next; seen[key] = 1; print }' > "$work/list"
if [ -s "$work/list" ]; then
  tar -C "$games" -chf - --verbatim-files-from -T "$work/list" | tar -C "$src" -xf -
  data="game data from $games"
else
  # 2,000 files of 1 KB to 1 MB, half of them compressible.
  for d in $(seq 1 20); do
    mkdir -p "$src/gen/d$d"
    for f in $(seq 1 100); do
      size=$(( (d * 7919 + f * 104729) % MB + 1024 ))
      if [ $((f % 2)) -eq 0 ]; then
        head -c "$size" /dev/urandom > "$src/gen/d$d/f$f.bin"
      else
        yes "line $d $f of a text that packs well" | head -c "$size" > "$src/gen/d$d/f$f.txt"
      fi
    done
  done
  data="generated files"
fi
files=$(find "$src" -type f | wc -l)
bytes=$(find "$src" -type f -printf '%s\n' | awk '{ t += $1 } END { print t + 0 }')
data="$data: $files files, $((bytes / MB)) MB"
log "$data"

# Clusters of SIZE bytes the files below the folders need, with room to spare.
clusters_for() {
  local size=$1; shift
  find "$@" -printf '%y %s\n' | awk -v s="$size" '
    $1 == "f" { n += ($2 == 0) ? 1 : int(($2 + s - 1) / s) }
    $1 == "d" { d += 1 }
    { e += 1 }
    END { print int((n + d + int(e * 88 / s) + 1) * 1.05) + 64 }'
}
tops=("$src"/*)
new_archive() {  # PATH CLUSTERS
  rm -f "$1" "${1%.vfs}.ht"
  "$cli" new "$1" --cluster-size 4096 --clusters "$2" --force >/dev/null
}

# --- timing ---------------------------------------------------------------------------

now() { date +%s.%N; }
# median of the numbers on stdin
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
runs=3

# time_cli PREP CMD: seconds of CMD after PREP, medians of $runs.
time_cli() {
  local i t0
  for i in $(seq $runs); do
    eval "$1"
    sync
    t0=$(now)
    eval "$2" >/dev/null
    awk -v a="$t0" -v b="$(now)" 'BEGIN { printf "%.3f\n", b - a }'
  done | median
}
# time_window PREP KIND ARCHIVE: the request's seconds as the window reports them.
time_window() {
  local i
  for i in $(seq $runs); do
    eval "$1"
    sync
    "$window" "$2" "$3" > "$work/window.out"
    cat "$work/window.out" >> "$work/window-$2.log"
    awk -v k="$2" '$1 == k { print $2 }' "$work/window.out"
  done | median
}
window_open() { awk '$1 == "open" { print $2 }' "$work/window-$1.log" | median; }

# --- extraction ---------------------------------------------------------------------------

A=$work/extract.vfs
new_archive "$A" "$(clusters_for 4096 "${tops[@]}")"
"$cli" add "$A" "${tops[@]}" >/dev/null
cat "$A" > /dev/null
dest=$work/extract  # where the window's Extract Here writes: beside the archive, by its name
cli_extract=$(time_cli "rm -rf '$dest'" "'$cli' extract '$A' '$dest'")
win_extract=$(time_window "rm -rf '$dest'" extract "$A")
[ "$(find "$dest" -type f | wc -l)" -eq "$files" ] || { echo "bench/window.sh: the window extracted $(find "$dest" -type f | wc -l) of $files files" >&2; exit 1; }
rm -rf "$dest"
log "extract: corvanta-cli ${cli_extract}s, window ${win_extract}s"

# --- defragmentation ------------------------------------------------------------------------
# As bench/run.sh fragments: every second file deleted, then stored again
# into one new folder in a shuffled order, into the gaps.

F=$work/frag.vfs
new_archive "$F" $(( $(clusters_for 4096 "${tops[@]}") * 2 ))
"$cli" add "$F" "${tops[@]}" >/dev/null
fragment_archive "$F" "$src"
frag_info=$("$cli" info "$F" | awk -F': ' '/^Fragmented Files/ { f = $2 } /^Fragmented Clusters/ { c = $2 } END { print f " fragmented files, " c " clusters" }')
frag_note="$(( $(stat -c %s "$F") / MB )) MB, $frag_info"
log "fragmented archive: $frag_note"
cp "$F" "$work/pristine.vfs"
[ -f "${F%.vfs}.ht" ] && cp "${F%.vfs}.ht" "$work/pristine.ht"
restore="cp '$work/pristine.vfs' '$F' && { [ ! -f '$work/pristine.ht' ] || cp '$work/pristine.ht' '${F%.vfs}.ht'; } && cat '$F' > /dev/null"
cli_defrag=$(time_cli "$restore" "'$cli' defrag '$F'")
win_defrag=$(time_window "$restore" defrag "$F")
log "defrag: corvanta-cli ${cli_defrag}s, window ${win_defrag}s"

# --- the report ----------------------------------------------------------------------------

ratio() { awk -v w="$1" -v c="$2" 'BEGIN { printf "%.2f", (c > 0) ? w / c : 0 }'; }
verdict() { awk -v r="$1" -v t="$2" 'BEGIN { print (r <= t) ? "met" : "MISSED" }'; }
re=$(ratio "$win_extract" "$cli_extract")
rd=$(ratio "$win_defrag" "$cli_defrag")
{
  echo "Window against corvanta-cli, medians of $runs runs ($(date -u +%Y-%m-%d), $(nproc) cores)"
  echo "Data: $data"
  echo "Fragmented archive: $frag_note"
  echo
  printf '%-10s %12s %12s %8s %8s  %s\n' request cli_s window_s ratio target verdict
  printf '%-10s %12s %12s %8s %8s  %s\n' extract "$cli_extract" "$win_extract" "$re" "<= 1.5" "$(verdict "$re" 1.5)"
  printf '%-10s %12s %12s %8s %8s  %s\n' defrag "$cli_defrag" "$win_defrag" "$rd" "<= 1.2" "$(verdict "$rd" 1.2)"
  echo
  echo "The window's figures are the requests alone; opening the archives took it" \
       "$(window_open extract)s and $(window_open defrag)s more (the command line's figures include its open)."
} | tee "$out/window.txt"
