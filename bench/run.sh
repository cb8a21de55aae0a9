#!/usr/bin/env bash
# Times corvanta-cli on real data against what a user would otherwise pick:
# zip, 7-Zip, tar | pigz, unzip, md5sum and cp. The data are Debian's game
# packages, C++ headers and shared libraries, a folder of small real files
# and folders of tiny ones. Every timed change runs twice, with fsync (the
# default) and with CORVANTA_SYNC=0, to show what durability costs. The
# medians, ratios and peak memory go to bench/out/. Benchmarks don't pass or
# fail on time: the script exits 0 when every measure ran.
#
# Usage: bench/run.sh [--quick] [--cli PATH]
#   --quick     cut-down data, one run per measure (five of check / md5sum),
#               no 1 GB file
#   --cli PATH  the corvanta-cli to time (default: build/release/cli/corvanta-cli,
#               built from the "nogui" preset when that doesn't exist)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
. "$root/bench/fragment.sh"

quick=0
cli=""
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1 ;;
    --cli) [ $# -ge 2 ] || { echo "bench/run.sh: --cli needs a path" >&2; exit 2; }
           cli=$2; shift ;;
    --cli=*) cli=${1#--cli=} ;;
    -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    *) echo "bench/run.sh: unknown argument: $1" >&2; exit 2 ;;
  esac
  shift
done

out=$root/bench/out
work=$out/work
mkdir -p "$out"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

if [ $quick -eq 1 ]; then runs=1; else runs=3; fi
jobs=$(nproc)
MB=$((1024 * 1024))

log() { echo "bench: $*" >&2; }

# --- packages -------------------------------------------------------------------

games=/usr/share/games
game_roots=(neverball frozen-bubble doom)
install_missing() {
  local missing=() p
  for p in zip unzip p7zip-full pigz time neverball-data frozen-bubble-data freedoom; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  log "installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}
install_missing

# --- the command line under test ----------------------------------------------------

if [ -z "$cli" ]; then
  cli=$root/build/release/cli/corvanta-cli
  if [ ! -x "$cli" ]; then
    log "no $cli: building the \"nogui\" preset"
    cmake --preset nogui >/dev/null
    cmake --build build/nogui -j "$jobs" --target corvanta-cli
    cli=$root/build/nogui/cli/corvanta-cli
  fi
fi
[ -x "$cli" ] || { echo "bench/run.sh: $cli is not an executable" >&2; exit 1; }
cli=$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")
microbench=$(dirname "$cli")/../bench/corvanta_microbench

# --- choosing files ----------------------------------------------------------------------

# Lines "size<TAB>path" of the regular files below ROOT/TOP..., paths from
# ROOT, links resolved; links whose targets aren't installed are left out.
files_below() {
  local root=$1 top; shift
  for top in "$@"; do
    [ -e "$root/$top" ] && find -L "$root/$top" -type f -printf "%s\t$top/%P\n"
  done | sort -t$'\t' -k2
}

# Only files an archive holds under their own names: printable ASCII, no
# name longer than the format's 64 characters, and none that differs from
# an earlier one by case alone (an archive's names ignore case).
storable() {
  LC_ALL=C awk -F'\t' '
    $2 ~ /[^ -~]/ { next }
    { n = split($2, part, "/"); for (i = 1; i <= n; i++) if (length(part[i]) > 64) next }
    { key = tolower($2); if (key in seen) next; seen[key] = 1; print }'
}

# pick SEED BUDGET LARGEST: a fixed pseudo-random choice of the lines on
# stdin, files no larger than LARGEST, up to BUDGET bytes in all.
pick() {
  awk -v s="$1" 'BEGIN { for (i = 0; i < 8192; i++) printf "%s", s }' > "$work/random-source"
  sort --random-sort --random-source="$work/random-source" |
    awk -F'\t' -v b="$2" -v m="$3" '$1 <= m && t + $1 <= b { t += $1; print }'
}

# copy_files ROOT DEST < lines: the listed files of ROOT, as plain files below DEST.
copy_files() {
  mkdir -p "$2"
  cut -f2 | tar -C "$1" -chf - --verbatim-files-from -T - | tar -C "$2" -xf -
}

# "FILES files in FOLDERS folders, BYTES bytes" of a folder.
describe() {
  echo "$(find "$1" -type f | wc -l) files in $(find "$1" -mindepth 1 -type d | wc -l) folders," \
       "$(find "$1" -type f -printf '%s\n' | awk '{ t += $1 } END { print t + 0 }') bytes"
}

# --- the mixed corpus: game data, C++ headers and shared libraries ------------------------

corpus=$work/corpus
libdir=lib/$(gcc -dumpmachine 2>/dev/null || echo x86_64-linux-gnu)
files_below "$games" "${game_roots[@]}" | storable > "$work/game-files"
files_below /usr include | storable > "$work/header-files"
find "/usr/$libdir" -maxdepth 1 -type f -name '*.so*' -printf "%s\t$libdir/%P\n" | sort -t$'\t' -k2 |
  storable > "$work/library-files"
if [ $quick -eq 1 ]; then
  # ~26 MB: files of every kind, none over 2 MB.
  pick corvanta $((20 * MB)) $((2 * MB)) < "$work/game-files" > "$work/game-list"
  pick headers $((3 * MB)) $((1 * MB)) < "$work/header-files" > "$work/header-list"
  pick libraries $((3 * MB)) $((1 * MB)) < "$work/library-files" > "$work/library-list"
else
  cp "$work/game-files" "$work/game-list"
  pick headers $((64 * MB)) $((4 * MB)) < "$work/header-files" > "$work/header-list"
  pick libraries $((64 * MB)) $((16 * MB)) < "$work/library-files" > "$work/library-list"
fi
[ -s "$work/game-list" ] || { echo "bench/run.sh: no game data found" >&2; exit 1; }
copy_files "$games" "$corpus" < "$work/game-list"
copy_files /usr "$corpus" < "$work/header-list"
copy_files /usr "$corpus" < "$work/library-list"
corpus_files=$(find "$corpus" -type f | wc -l)
corpus_bytes=$(find "$corpus" -type f -printf '%s\n' | awk '{ t += $1 } END { print t + 0 }')
corpus_note="$(describe "$corpus"): $(wc -l < "$work/game-list") game files,"
corpus_note+=" $(wc -l < "$work/header-list") headers, $(wc -l < "$work/library-list") shared libraries"
corpus_tops=()
for d in "$corpus"/*; do corpus_tops+=("$(basename "$d")"); done
log "corpus: $corpus_note"
find "$corpus" -type f -exec cat {} + >/dev/null  # warm the page cache alike for every tool

# Clusters an archive needs for the files and folders below some paths, with
# room to spare: each file's chain, and each folder's records.
clusters_for() {
  local size=$1; shift
  find "$@" -printf '%y %s\n' | awk -v s="$size" '
    $1 == "f" { n += ($2 == 0) ? 1 : int(($2 + s - 1) / s) }
    $1 == "d" { d += 1; e += 1 }
    $1 != "d" { e += 1 }
    END { c = n + d + int(e * 88 / s) + 1; print int(c * 1.05) + 64 }'
}

# --- timing ---------------------------------------------------------------------------

results=$out/results.tsv
printf 'measure\tseconds\tpeak_kb\truns\n' > "$results"
declare -A secs peak

# time_once NAME PREP CMD: runs PREP (untimed) then CMD (timed, under
# /usr/bin/time), adding its wall time to NAME's list and keeping NAME's
# largest peak RSS. What PREP wrote reaches the disk before CMD starts, so an
# fsync in CMD pays only for CMD's own writes.
declare -A times
time_once() {
  local name=$1 prep=$2 cmd=$3 t0 t1 m
  bash -c "$prep" >&2
  sync
  t0=$(date +%s%N)
  if ! /usr/bin/time -f %M -o "$work/time.out" bash -c "$cmd" >"$work/cmd.out" 2>&1; then
    echo "bench/run.sh: \"$name\" failed:" >&2
    tail -n 20 "$work/cmd.out" >&2
    exit 1
  fi
  t1=$(date +%s%N)
  times[$name]+="$(( (t1 - t0) / 1000 )) "
  m=$(tail -n 1 "$work/time.out")
  [ "$m" -gt "${peak[$name]:-0}" ] && peak[$name]=$m
  return 0
}

# record NAME RUNS: NAME's median wall time, into secs and the results.
record() {
  local name=$1 med
  med=$(echo "${times[$name]}" | tr ' ' '\n' | grep . | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] / 1e6 }')
  secs[$name]=$med
  printf '%s\t%s\t%s\t%s\n' "$name" "$med" "${peak[$name]}" "$2" >> "$results"
  log "$(printf '%-46s %9.3f s %9d KB' "$name" "$med" "${peak[$name]}")"
}

# measure NAME PREP CMD: $runs runs of CMD, each after PREP; the median.
measure() {
  local i
  for ((i = 0; i < runs; i++)); do time_once "$1" "$2" "$3"; done
  record "$1" "$runs"
}

# measure_alternately RUNS NAME1 CMD1 NAME2 CMD2: RUNS runs of each, taken
# in turns, so that a ratio of the two sees the machine alike for both.
measure_alternately() {
  local n=$1 i
  for ((i = 0; i < n; i++)); do
    time_once "$2" ":" "$3"
    time_once "$4" ":" "$5"
  done
  record "$2" "$n"
  record "$4" "$n"
}

# measure_written NAME PREP CMD: measure, and the bytes CMD's processes
# wrote (write calls, journal included, and what reached the storage layer),
# from the /proc/PID/io of the shell that ran and reaped them.
declare -A wrote
measure_written() {
  measure "$1" "$2" "$3; awk '/^(wchar|write_bytes):/ { print \$2 }' /proc/\$\$/io > '$work/io.out'"
  wrote[$1]="$(paste -sd' ' "$work/io.out")"
  log "$(printf '%-46s wrote %s' "$1" "$(awk '{ printf "%.1f MB in write calls, %.1f MB to storage", $1 / 1048576, $2 / 1048576 }' <<< "${wrote[$1]}")")"
}

# measure_both NAME PREP CMD: the change as it is, then as NAME (fsync off)
# without its fsyncs.
off=" (fsync off)"
measure_both() {
  measure "$1" "$2" "$3"
  measure "$1$off" "$2" "export CORVANTA_SYNC=0; $3"
}

ratio() { awk -v a="${secs[$1]}" -v b="${secs[$2]}" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "n/a" }'; }

new_archive() { echo "rm -f '$1' '${1%.vfs}.ht' && '$cli' new '$1' --cluster-size $2 --clusters $3 --force >/dev/null"; }

# --- a folder of small real files ------------------------------------------------------------

small=$work/small-real
if [ $quick -eq 1 ]; then
  files_below "$games" frozen-bubble | storable | awk 'NR % 6 == 1' > "$work/small-list"
else
  files_below "$games" frozen-bubble | storable > "$work/small-list"
fi
copy_files "$games" "$small" < "$work/small-list"
small_files=$(find "$small" -type f | wc -l)
small_note="frozen-bubble's data, $(describe "$small")"
log "small real files: $small_note"
Ss=4096
Cs=$(clusters_for $Ss "$small")
measure_both "small real: corvanta-cli add" "$(new_archive "$work/small.vfs" $Ss "$Cs")" \
  "'$cli' add '$work/small.vfs' '$small/frozen-bubble'"
measure "small real: tar | pigz -9 -p $jobs" "rm -f '$work/small.tgz'" \
  "set -o pipefail; tar -C '$small' -cf - frozen-bubble | pigz -9 -p $jobs > '$work/small.tgz'"
rm -rf "$small" "$work"/small.*

# --- the corpus: add, extract, the digest pass -------------------------------------------------

# The one archive the corpus goes into, and the zip files to unpack.
S=4096
C=$(clusters_for $S "$corpus")
A=$work/corpus.vfs

log "add: $C clusters of $S bytes"
tops=$(printf "'$corpus/%s' " "${corpus_tops[@]}")
measure_both "add: corvanta-cli add" "$(new_archive "$A" $S "$C")" "'$cli' add '$A' $tops"
measure "add: zip -9 -r" "rm -f '$work/zip.zip'" "cd '$corpus' && zip -9 -r -q '$work/zip.zip' ."
measure "add: 7z a -tzip -mx=9" "rm -f '$work/7z.zip'" \
  "cd '$corpus' && 7z a -tzip -mx=9 -mmt=on -bd -bso0 -bsp0 '$work/7z.zip' ."
measure "add: tar | pigz -9 -p $jobs" "rm -f '$work/tar.tgz'" \
  "set -o pipefail; tar -C '$corpus' -cf - . | pigz -9 -p $jobs > '$work/tar.tgz'"

measure "extract: corvanta-cli extract" "rm -rf '$work/x'" "'$cli' extract '$A' '$work/x'"
if ! diff -rq "$corpus" "$work/x" >/dev/null; then
  echo "bench/run.sh: extracted files differ from the corpus" >&2
  exit 1
fi
measure "extract: unzip" "rm -rf '$work/x'" "unzip -q '$work/zip.zip' -d '$work/x'"
measure "extract: 7z x" "rm -rf '$work/x'" "7z x -y -bd -bso0 -bsp0 '$work/7z.zip' -o'$work/x'"
rm -rf "$work/x" "$work"/*.zip "$work/tar.tgz"

# The digest pass: a request that stores one tiny file also rewrites the
# header, digesting the whole archive (opening, the tree and the .ht list
# are in the time too).
printf 'x' > "$work/tiny.txt"
measure "digest: add one tiny file" "cp '$A' '$work/digest.vfs'" "'$cli' add '$work/digest.vfs' '$work/tiny.txt'"
measure "digest: md5sum of the archive" ":" "md5sum '$A' >/dev/null"
rm -f "$work/digest.vfs" "$work/digest.ht" "$A" "${A%.vfs}.ht"

# --- tiny files into one folder ------------------------------------------------------------------

if [ $quick -eq 1 ]; then few=1000; many=10000; else few=10000; many=100000; fi
make_tiny_files() {
  mkdir -p "$1"
  awk -v n="$2" -v d="$1" 'BEGIN {
    for (i = 0; i < n; i++) { f = sprintf("%s/t%06d.txt", d, i); printf "tiny %d\n", i > f; close(f) }
  }'
}
St=4096
for n in $few $many; do
  make_tiny_files "$work/tiny-$n/tiny" "$n"
  Ct=$(clusters_for $St "$work/tiny-$n")
  measure_both "tiny: $n files into one folder" "$(new_archive "$work/tiny.vfs" $St "$Ct")" \
    "'$cli' add '$work/tiny.vfs' '$work/tiny-$n/tiny'"
  rm -rf "$work/tiny-$n" "$work"/tiny.*
done

# One 1 GB file: the game data over and over, so it packs like real data.
if [ $quick -eq 0 ]; then
  big=$work/big.bin
  tar -C "$corpus" -cf "$work/corpus.tar" .
  while [ "$(stat -c %s "$big" 2>/dev/null || echo 0)" -lt $((1024 * MB)) ]; do
    cat "$work/corpus.tar" >> "$big"
  done
  truncate -s $((1024 * MB)) "$big"
  rm -f "$work/corpus.tar"
  Cb=$(clusters_for $S "$big")
  measure "big: 1 GB file, corvanta-cli add" "$(new_archive "$work/big.vfs" $S "$Cb")" \
    "'$cli' add '$work/big.vfs' '$big'"
  rm -f "$big" "$work"/big.*
fi

# --- defragmentation and check -------------------------------------------------------------------

# A fragmented archive of the game files in 4096-byte clusters, ~100 MB
# (~6 MB quick): every second file deleted, then stored again into one new
# folder in a shuffled order, so the refilled files lie in the gaps and the
# larger ones are cut across several.
if [ $quick -eq 1 ]; then
  pick fragments $((10 * MB)) $((2 * MB)) < "$work/game-files" > "$work/frag-list"
else
  cp "$work/game-files" "$work/frag-list"
fi
copy_files "$games" "$work/frag-src" < "$work/frag-list"
Sd=4096
Cd=$(( $(clusters_for $Sd "$work/frag-src") * 2 ))
F=$work/frag.vfs
eval "$(new_archive "$F" $Sd "$Cd")"
frag_tops=()
for d in "$work/frag-src"/*; do frag_tops+=("$d"); done
"$cli" add "$F" "${frag_tops[@]}" >/dev/null
fragment_archive "$F" "$work/frag-src"
rm -rf "$work/frag-src"
"$cli" info "$F" > "$work/frag-info"
field() { awk -F': ' -v k="$1" 'index($0, k) == 1 { print $2 }' "$work/frag-info"; }
frag_bytes=$(stat -c %s "$F")
frag_note="$(( frag_bytes / MB )) MB, $(wc -l < "$work/frag-list") files;"
frag_note+=" $Cd clusters of $Sd bytes, $(field Act_Num_Clusters) in use;"
frag_note+=" $(field 'Fragmented Files') fragmented files ($(field 'Fragmented Clusters') clusters),"
frag_note+=" $(field 'Un-Fragmented Files') not ($(field 'Un-Fragmented Clusters') clusters)"
log "fragmented archive: $frag_note"
cp "$F" "$work/frag-pristine.vfs"
[ -f "${F%.vfs}.ht" ] && cp "${F%.vfs}.ht" "$work/frag-pristine.ht"
restore="cp '$work/frag-pristine.vfs' '$F' && { [ ! -f '$work/frag-pristine.ht' ] || cp '$work/frag-pristine.ht' '${F%.vfs}.ht'; }"
measure_written "defrag: corvanta-cli defrag" "$restore" "'$cli' defrag '$F'"
measure "defrag: corvanta-cli defrag$off" "$restore" "export CORVANTA_SYNC=0; '$cli' defrag '$F'"
measure "defrag: cp of the archive, then sync" "rm -f '$work/frag-copy.vfs'" \
  "cp '$F' '$work/frag-copy.vfs' && sync"
# check against the one pass md5sum makes: medians of at least five runs
# each, in --quick too, as the noise of one run would swamp the ratio.
check_runs=$(( runs > 5 ? runs : 5 ))
measure_alternately $check_runs "check: corvanta-cli check" "'$cli' check '$F'" \
  "check: md5sum of the archive" "md5sum '$F' >/dev/null"
rm -f "$work"/frag*

# --- micro-benchmarks ---------------------------------------------------------------------------

if [ -x "$microbench" ]; then
  if [ $quick -eq 1 ]; then mt=0.05; else mt=0.5; fi
  "$microbench" --benchmark_min_time=$mt --benchmark_out="$out/microbench.json" \
    --benchmark_out_format=json > "$out/microbench.txt" 2>/dev/null || {
    echo "bench/run.sh: $microbench failed" >&2
    exit 1
  }
fi

# --- the speed targets -------------------------------------------------------------------------

# One row a target, each timed with fsync on (the default) and off: ours,
# what it is held against, the ratio, and what the fsyncs cost ours.
targets_tsv=$out/targets.tsv
targets=$out/targets.txt
printf 'measure\tours\ttheirs\tratio\ttarget\tours_fsync_off\ttheirs_fsync_off\tratio_fsync_off\n' > "$targets_tsv"
# target LABEL OURS THEIRS TARGET [THEIRS_OFF]: THEIRS_OFF is what the
# fsync-off time is held against (default THEIRS).
target() {
  local label=$1 ours=$2 theirs=$3 goal=$4 theirs_off=${5:-$3}
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$label" "${secs[$ours]}" "${secs[$theirs]}" \
    "$(ratio "$ours" "$theirs")" "$goal" "${secs[$ours$off]}" "${secs[$theirs_off]}" \
    "$(ratio "$ours$off" "$theirs_off")" >> "$targets_tsv"
}
target "add $small_files small real files / tar | pigz -9 -p $jobs" \
  "small real: corvanta-cli add" "small real: tar | pigz -9 -p $jobs" "<= 1.0"
target "add the mixed corpus / tar | pigz -9 -p $jobs" \
  "add: corvanta-cli add" "add: tar | pigz -9 -p $jobs" "<= 1.0"
target "$many / $few tiny files into one folder" \
  "tiny: $many files into one folder" "tiny: $few files into one folder" "<= 10" \
  "tiny: $few files into one folder$off"
target "defrag / cp of the archive, then sync" \
  "defrag: corvanta-cli defrag" "defrag: cp of the archive, then sync" "<= 3"
{
  echo "Speed targets: fsync on, as a user runs it, and off (CORVANTA_SYNC=0); seconds are medians of $runs run(s)."
  printf '%-52s %8s %8s %7s %7s %10s %9s %11s\n' "Measure" "Ours" "Theirs" "Ratio" "Target" \
    "Ours off" "Ratio off" "fsync cost"
  while IFS=$'\t' read -r label o t r g oo _ ro; do
    [ "$label" = measure ] && continue
    printf '%-52s %8.3f %8.3f %7s %7s %10.3f %9s %10s\n' "$label" "$o" "$t" "$r" "$g" "$oo" "$ro" \
      "$(awk -v a="$o" -v b="$oo" 'BEGIN { if (b > 0) printf "%+.0f%%", (a - b) / b * 100; else print "n/a" }')"
  done < "$targets_tsv"
  echo "Small real files: $small_note"
  echo "Mixed corpus: $corpus_note"
  echo "Fragmented archive: $frag_note"
  echo "Defrag wrote: $(awk -v a="$frag_bytes" '{ printf "%.1f MB in write calls (%.2f x the archive), %.1f MB to storage", $1 / 1048576, $1 / a, $2 / 1048576 }' <<< "${wrote["defrag: corvanta-cli defrag"]}")"
} > "$targets"

# --- report ---------------------------------------------------------------------------------------

report=$out/report.txt
{
  echo "Corpus: $corpus_note$([ $quick -eq 1 ] && echo ' (quick subset)')"
  echo "Medians of $runs run(s); peak memory is the largest resident set of the timed processes."
  echo
  printf '%-52s %10s %12s\n' "Measure" "Seconds" "Peak MB"
  while IFS=$'\t' read -r name s kb _; do
    [ "$name" = measure ] && continue
    printf '%-52s %10.3f %12.1f\n' "$name" "$s" "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')"
  done < "$results"
  echo
  printf '%-58s %8s %10s\n' "Ratio" "Value" "Target"
  row() { printf '%-58s %8s %10s\n' "$1" "$2" "$3"; }
  row "add / 7z a -tzip -mx=9" "$(ratio "add: corvanta-cli add" "add: 7z a -tzip -mx=9")" "<= 0.25"
  row "add / zip -9 -r" "$(ratio "add: corvanta-cli add" "add: zip -9 -r")" ""
  row "extract / unzip" "$(ratio "extract: corvanta-cli extract" "extract: unzip")" "<= 0.5"
  row "extract / 7z x" "$(ratio "extract: corvanta-cli extract" "extract: 7z x")" ""
  row "add one tiny file (digest pass) / md5sum" "$(ratio "digest: add one tiny file" "digest: md5sum of the archive")" "<= 1.1"
  row "check / md5sum" "$(ratio "check: corvanta-cli check" "check: md5sum of the archive")" "<= 1.1"
  if [ $quick -eq 0 ]; then
    row "peak memory adding one 1 GB file (MB)" \
      "$(awk -v k="${peak["big: 1 GB file, corvanta-cli add"]}" 'BEGIN { printf "%.1f", k / 1024 }')" "< 256"
  fi
  if [ -f "$out/microbench.txt" ]; then
    echo
    echo "Micro-benchmarks:"
    grep -E '^BM_' "$out/microbench.txt"
  fi
  echo
  cat "$targets"
} > "$report"
cat "$report"
