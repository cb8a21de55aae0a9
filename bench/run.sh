#!/usr/bin/env bash
# Times corvanta-cli on real game data against zip, 7-Zip, tar | pigz,
# unzip and md5sum, with the peak memory of each, and writes the results to
# bench/out/. Benchmarks don't pass or fail on time: the script exits 0 when
# every measure ran.
#
# Usage: bench/run.sh [--quick] [--cli PATH]
#   --quick     a ~20 MB corpus, one run per measure, no 1 GB file
#   --cli PATH  the corvanta-cli to time (default: build/release/cli/corvanta-cli,
#               built from the "nogui" preset when that doesn't exist)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

quick=0
cli=""
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1 ;;
    --cli) [ $# -ge 2 ] || { echo "bench/run.sh: --cli needs a path" >&2; exit 2; }
           cli=$2; shift ;;
    --cli=*) cli=${1#--cli=} ;;
    -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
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

# --- the corpus ------------------------------------------------------------------------

# The game data, links resolved, so every tool packs the same plain files.
# Links whose targets aren't installed are left out.
corpus=$work/corpus
mkdir -p "$corpus"
for r in "${game_roots[@]}"; do
  [ -d "$games/$r" ] || continue
  find -L "$games/$r" -type f -printf "%s\t$r/%P\n"
done | sort -t$'\t' -k2 > "$work/all-files"
if [ $quick -eq 1 ]; then
  # ~20 MB: files of every kind in a fixed pseudo-random order, none over 2 MB.
  budget=$((20 * 1024 * 1024))
  awk 'BEGIN { for (i = 0; i < 8192; i++) printf "corvanta" }' > "$work/random-source"
  sort --random-sort --random-source="$work/random-source" "$work/all-files" |
    awk -F'\t' -v b=$budget '$1 <= 2097152 && t + $1 <= b { t += $1; print $2 }' > "$work/list"
else
  cut -f2 "$work/all-files" > "$work/list"
fi
tar -C "$games" -chf - --verbatim-files-from -T "$work/list" | tar -C "$corpus" -xf -
corpus_files=$(find "$corpus" -type f | wc -l)
corpus_dirs=$(find "$corpus" -mindepth 1 -type d | wc -l)
corpus_bytes=$(find "$corpus" -type f -printf '%s\n' | awk '{ t += $1 } END { print t + 0 }')
[ "$corpus_files" -gt 0 ] || { echo "bench/run.sh: no game data found" >&2; exit 1; }
corpus_tops=()
for d in "$corpus"/*; do corpus_tops+=("$(basename "$d")"); done
log "corpus: $corpus_files files in $corpus_dirs folders, $corpus_bytes bytes"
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

# measure NAME PREP CMD: runs PREP (untimed) then CMD (timed, under /usr/bin/time)
# $runs times, keeping the median wall time and the largest peak RSS.
measure() {
  local name=$1 prep=$2 cmd=$3 i t0 t1 list="" mem=0 m
  for ((i = 0; i < runs; i++)); do
    bash -c "$prep" >&2
    t0=$(date +%s%N)
    if ! /usr/bin/time -f %M -o "$work/time.out" bash -c "$cmd" >"$work/cmd.out" 2>&1; then
      echo "bench/run.sh: \"$name\" failed:" >&2
      tail -n 20 "$work/cmd.out" >&2
      exit 1
    fi
    t1=$(date +%s%N)
    list+="$(( (t1 - t0) / 1000 )) "
    m=$(tail -n 1 "$work/time.out")
    [ "$m" -gt "$mem" ] && mem=$m
  done
  local med
  med=$(echo "$list" | tr ' ' '\n' | grep . | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] / 1e6 }')
  secs[$name]=$med
  peak[$name]=$mem
  printf '%s\t%s\t%s\t%s\n' "$name" "$med" "$mem" "$runs" >> "$results"
  log "$(printf '%-34s %9.3f s %9d KB' "$name" "$med" "$mem")"
}

ratio() { awk -v a="${secs[$1]}" -v b="${secs[$2]}" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "n/a" }'; }

# The one archive the corpus goes into, and the zip files to unpack.
S=4096
C=$(clusters_for $S "$corpus")
A=$work/corpus.vfs
new_archive() { echo "rm -f '$1' '${1%.vfs}.ht' && '$cli' new '$1' --cluster-size $2 --clusters $3 --force >/dev/null"; }

log "add: $C clusters of $S bytes"
tops=$(printf "'$corpus/%s' " "${corpus_tops[@]}")
measure "add: corvanta-cli add" "$(new_archive "$A" $S "$C")" "'$cli' add '$A' $tops"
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
rm -rf "$work/x"

# The digest pass: a request that stores one tiny file also rewrites the
# header, digesting the whole archive (opening, the tree and the .ht list
# are in the time too).
printf 'x' > "$work/tiny.txt"
measure "digest: add one tiny file" "cp '$A' '$work/digest.vfs'" "'$cli' add '$work/digest.vfs' '$work/tiny.txt'"
measure "digest: md5sum of the archive" ":" "md5sum '$A' >/dev/null"
rm -f "$work/digest.vfs" "$work/digest.ht"

# Many small files into one directory.
if [ $quick -eq 1 ]; then few=200; many=2000; else few=2000; many=20000; fi
make_small_files() {
  local dir=$1 count=$2
  mkdir -p "$dir"
  awk -v n="$count" -v d="$dir" 'BEGIN {
    srand(7)
    for (i = 0; i < n; i++) {
      f = sprintf("%s/file%06d.txt", d, i); len = 100 + int(rand() * 1900); s = ""
      while (length(s) < len) s = s "entry " i " value " int(rand() * 1000) "\n"
      printf "%s", substr(s, 1, len) > f; close(f)
    }
  }'
}
make_small_files "$work/small-few/small" $few
make_small_files "$work/small-many/small" $many
Sf=1024
Cf=$(clusters_for $Sf "$work/small-few")
Cm=$(clusters_for $Sf "$work/small-many")
measure "small: $few files into one directory" "$(new_archive "$work/few.vfs" $Sf "$Cf")" \
  "'$cli' add '$work/few.vfs' '$work/small-few/small'"
measure "small: $many files into one directory" "$(new_archive "$work/many.vfs" $Sf "$Cm")" \
  "'$cli' add '$work/many.vfs' '$work/small-many/small'"
rm -rf "$work/small-few" "$work/small-many" "$work"/few.* "$work"/many.*

# One 1 GB file: the game data over and over, so it packs like real data.
if [ $quick -eq 0 ]; then
  big=$work/big.bin
  tar -C "$corpus" -cf "$work/corpus.tar" .
  while [ "$(stat -c %s "$big" 2>/dev/null || echo 0)" -lt $((1024 * 1024 * 1024)) ]; do
    cat "$work/corpus.tar" >> "$big"
  done
  truncate -s $((1024 * 1024 * 1024)) "$big"
  rm -f "$work/corpus.tar"
  Cb=$(clusters_for $S "$big")
  measure "big: 1 GB file, corvanta-cli add" "$(new_archive "$work/big.vfs" $S "$Cb")" \
    "'$cli' add '$work/big.vfs' '$big'"
  rm -f "$big" "$work"/big.*
fi

# --- defragmentation and check, once the command line has them ------------------------------

maint=0
probe=$work/probe.vfs
if "$cli" defrag --help >/dev/null 2>&1 && "$cli" check --help >/dev/null 2>&1 &&
   "$cli" new "$probe" --cluster-size 64 --clusters 16 --root-entries 4 --force >/dev/null 2>&1 &&
   "$cli" defrag "$probe" >/dev/null 2>&1 && "$cli" check "$probe" >/dev/null 2>&1; then
  maint=1
fi
rm -f "$probe" "${probe%.vfs}.ht"

if [ $maint -eq 1 ]; then
  # Well over 100,000 clusters in use even when the corpus packs to half its
  # size: the cluster size shrinks with the corpus.
  Sd=4096
  while [ $Sd -gt 64 ] && [ $(( corpus_bytes / Sd )) -lt 240000 ]; do Sd=$((Sd / 2)); done
  Cd=$(( $(clusters_for $Sd "$corpus") * 2 ))
  F=$work/frag.vfs
  eval "$(new_archive "$F" $Sd "$Cd")"
  "$cli" add "$F" "${corpus_tops[@]/#/$corpus/}" >/dev/null
  # Delete every second file, then store the deleted files again into one new
  # folder in a shuffled order: most chains are cut across several gaps.
  "$cli" ls "$F" | grep -v '/$' | awk 'NR % 2 == 0' > "$work/deleted"
  tr '\n' '\0' < "$work/deleted" | xargs -0 "$cli" rm "$F" >/dev/null
  mkdir -p "$work/refill/refill" "$work/refill-files"
  "$cli" add "$F" "$work/refill/refill" >/dev/null
  n=0
  while IFS= read -r p; do
    n=$((n + 1))
    cp "$corpus/$p" "$work/refill-files/$n-$(basename "$p")"
  done < "$work/deleted"
  awk 'BEGIN { for (i = 0; i < 8192; i++) printf "refill" }' > "$work/random-source"
  find "$work/refill-files" -type f | sort | sort --random-sort --random-source="$work/random-source" |
    tr '\n' '\0' |
    xargs -0 "$cli" add "$F" --to refill >/dev/null
  rm -rf "$work/refill" "$work/refill-files"
  "$cli" info "$F" > "$work/frag-info"
  field() { awk -F': ' -v k="$1" 'index($0, k) == 1 { print $2 }' "$work/frag-info"; }
  frag_note="$Cd clusters of $Sd bytes, $(field Act_Num_Clusters) in use;"
  frag_note+=" $(field 'Fragmented Files') fragmented files ($(field 'Fragmented Clusters') clusters),"
  frag_note+=" $(field 'Un-Fragmented Files') not ($(field 'Un-Fragmented Clusters') clusters)"
  log "fragmented archive: $frag_note"
  cp "$F" "$work/frag-pristine.vfs"
  [ -f "${F%.vfs}.ht" ] && cp "${F%.vfs}.ht" "$work/frag-pristine.ht"
  restore="cp '$work/frag-pristine.vfs' '$F' && { [ ! -f '$work/frag-pristine.ht' ] || cp '$work/frag-pristine.ht' '${F%.vfs}.ht'; }"
  measure "defrag: corvanta-cli defrag" "$restore" "'$cli' defrag '$F'"
  measure "defrag: cp of the archive" "rm -f '$work/frag-copy.vfs'" "cp '$F' '$work/frag-copy.vfs'"
  measure "check: corvanta-cli check" ":" "'$cli' check '$F'"
  measure "check: md5sum of the archive" ":" "md5sum '$F' >/dev/null"
  rm -f "$work"/frag*
else
  log "defrag and check skipped: this corvanta-cli can't defragment or check yet"
fi

# --- micro-benchmarks ---------------------------------------------------------------------------

if [ -x "$microbench" ]; then
  if [ $quick -eq 1 ]; then mt=0.05; else mt=0.5; fi
  "$microbench" --benchmark_min_time=$mt --benchmark_out="$out/microbench.json" \
    --benchmark_out_format=json > "$out/microbench.txt" 2>/dev/null || {
    echo "bench/run.sh: $microbench failed" >&2
    exit 1
  }
fi

# --- report ---------------------------------------------------------------------------------------

report=$out/report.txt
{
  echo "Corpus: $corpus_files files in $corpus_dirs folders, $corpus_bytes bytes$([ $quick -eq 1 ] && echo ' (quick subset)')"
  echo "Medians of $runs run(s); peak memory is the largest resident set of the timed processes."
  echo
  printf '%-40s %10s %12s\n' "Measure" "Seconds" "Peak MB"
  while IFS=$'\t' read -r name s kb _; do
    [ "$name" = measure ] && continue
    printf '%-40s %10.3f %12.1f\n' "$name" "$s" "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')"
  done < "$results"
  echo
  printf '%-58s %8s %10s\n' "Ratio" "Value" "Target"
  row() { printf '%-58s %8s %10s\n' "$1" "$2" "$3"; }
  row "add / tar | pigz -9 -p $jobs" "$(ratio "add: corvanta-cli add" "add: tar | pigz -9 -p $jobs")" "<= 1.0"
  row "add / 7z a -tzip -mx=9" "$(ratio "add: corvanta-cli add" "add: 7z a -tzip -mx=9")" "<= 0.25"
  row "add / zip -9 -r" "$(ratio "add: corvanta-cli add" "add: zip -9 -r")" ""
  row "extract / unzip" "$(ratio "extract: corvanta-cli extract" "extract: unzip")" "<= 0.5"
  row "extract / 7z x" "$(ratio "extract: corvanta-cli extract" "extract: 7z x")" ""
  row "add one tiny file (digest pass) / md5sum" "$(ratio "digest: add one tiny file" "digest: md5sum of the archive")" "<= 1.1"
  row "$many / $few small files into one directory" \
    "$(ratio "small: $many files into one directory" "small: $few files into one directory")" "<= 25"
  if [ $quick -eq 0 ]; then
    row "peak memory adding one 1 GB file (MB)" \
      "$(awk -v k="${peak["big: 1 GB file, corvanta-cli add"]}" 'BEGIN { printf "%.1f", k / 1024 }')" "< 256"
  fi
  if [ $maint -eq 1 ]; then
    echo "Fragmented archive: $frag_note"
    row "defrag / cp" "$(ratio "defrag: corvanta-cli defrag" "defrag: cp of the archive")" ""
    row "check / md5sum" "$(ratio "check: corvanta-cli check" "check: md5sum of the archive")" ""
  else
    echo "defrag and check: skipped (not in this corvanta-cli yet)"
  fi
  if [ -f "$out/microbench.txt" ]; then
    echo
    echo "Micro-benchmarks:"
    grep -E '^BM_' "$out/microbench.txt"
  fi
} > "$report"
cat "$report"
