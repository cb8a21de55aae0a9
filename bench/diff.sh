#!/usr/bin/env bash
# Times corvanta-cli diff on Debian's game data (neverball, frozen-bubble,
# freedoom, with neverball twice to reach about 300 MB): two archives that
# differ in 10 files against `diff -rq` of their two extractions (the
# extraction not counted), and an archive against the unchanged folder it
# was made from against `md5sum` of the folder's files. Prints the ratios
# measured in one run (medians of 3, 1 run with --quick), the caches warm.
#
# Usage: bench/diff.sh [--quick] [--cli PATH]   (PATH: default build/release/cli/corvanta-cli)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
quick=0
cli=$root/build/release/cli/corvanta-cli
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1 ;;
    --cli) cli=$2; shift ;;
    *) echo "bench/diff.sh: unknown argument: $1" >&2; exit 2 ;;
  esac
  shift
done
[ -x "$cli" ] || { echo "bench/diff.sh: build $cli first" >&2; exit 1; }
runs=3
[ $quick -eq 1 ] && runs=1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
games=/usr/share/games
mkdir -p "$work/a"
for g in neverball frozen-bubble doom; do [ -d "$games/$g" ] && cp -r "$games/$g" "$work/a/"; done
[ -n "$(ls -A "$work/a")" ] || { echo "bench/diff.sh: no game data under $games" >&2; exit 1; }
[ $quick -eq 0 ] && [ -d "$games/neverball" ] && cp -r "$games/neverball" "$work/a/neverball-copy"

# B: the same tree with 10 files changed in one byte each, sizes kept.
cp -r "$work/a" "$work/b"
find "$work/b" -type f -size +8k | sort | awk 'NR % 97 == 0' | head -10 | while read -r f; do
  printf 'Z' | dd of="$f" bs=1 seek=4000 conv=notrunc status=none
done

store() {  # archive folder
  "$cli" new "$1" --cluster-size 8192 --clusters 120000 --root-entries 64 >/dev/null
  "$cli" add "$1" "$2"/* >/dev/null 2>&1
}
store "$work/a.vfs" "$work/a"
store "$work/b.vfs" "$work/b"
mkdir "$work/xa" "$work/xb"
"$cli" extract "$work/a.vfs" "$work/xa" >/dev/null
"$cli" extract "$work/b.vfs" "$work/xb" >/dev/null
echo "bench: $(du -sh "$work/a" | cut -f1) of game data, $(find "$work/a" -type f | wc -l) files, on $(nproc) cores" >&2

now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
timed() {  # prints the seconds a command took; diff's exit 1 is its answer
  local t0 t1
  t0=$(now); "$@" >/dev/null || [ $? -eq 1 ]; t1=$(now)
  echo "$t1 - $t0" | bc -l
}
best() {  # runs a command once to warm up, then prints the median time
  timed "$@" >/dev/null
  for _ in $(seq "$runs"); do timed "$@"; done | median
}
md5_folder() { find "$work/a" -type f -print0 | xargs -0 md5sum >/dev/null; }

changed=$("$cli" diff "$work/a.vfs" "$work/b.vfs" | wc -l || true)
[ "$changed" -eq 10 ] || { echo "bench/diff.sh: diff found $changed changes, not 10" >&2; exit 1; }
"$cli" diff "$work/a.vfs" "$work/a" || { echo "bench/diff.sh: the unchanged folder differs" >&2; exit 1; }

t_ours=$(best "$cli" diff "$work/a.vfs" "$work/b.vfs")
t_diff=$(best diff -rq "$work/xa" "$work/xb")
t_folder=$(best "$cli" diff "$work/a.vfs" "$work/a")
t_md5=$(best md5_folder)
printf 'diff A.vfs B.vfs      %6.3f s   diff -rq of extractions %6.3f s   ratio %.2f (target <= 0.5)\n' \
  "$t_ours" "$t_diff" "$(echo "$t_ours / $t_diff" | bc -l)"
printf 'diff A.vfs FOLDER     %6.3f s   md5sum of the files      %6.3f s   ratio %.2f (target <= 1.2)\n' \
  "$t_folder" "$t_md5" "$(echo "$t_folder / $t_md5" | bc -l)"
