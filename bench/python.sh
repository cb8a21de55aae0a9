#!/usr/bin/env bash
# Times import corvanta against corvanta-cli on Debian's game data
# (neverball, frozen-bubble, freedoom): reading every file through
# Archive.read_all against `extract` to a folder, and Archive.add against
# `add` of the same folder, as ratios measured in one run (medians of 3, 1
# run with --quick); then the peak memory of Archive.open_entry reading a
# 1 GB stored file in 64 KB blocks (left out with --quick).
#
# Usage: bench/python.sh [--quick] [--build DIR]   (DIR: default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
quick=0
build=$root/build/release
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1 ;;
    --build) build=$2; shift ;;
    *) echo "bench/python.sh: unknown argument: $1" >&2; exit 2 ;;
  esac
  shift
done
cli=$build/cli/corvanta-cli
python=/usr/bin/python3
export PYTHONPATH=$build/python
[ -x "$cli" ] && [ -d "$build/python/corvanta" ] || { echo "bench/python.sh: build $build first" >&2; exit 1; }
runs=3
[ $quick -eq 1 ] && runs=1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
games=/usr/share/games
sources=()
for g in neverball frozen-bubble doom; do [ -d "$games/$g" ] && sources+=("$games/$g"); done
[ ${#sources[@]} -gt 0 ] || { echo "bench/python.sh: no game data under $games" >&2; exit 1; }
[ $quick -eq 1 ] && sources=("${sources[1]:-${sources[0]}}")

now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
timed() {  # prints the seconds a command took
  local t0 t1
  t0=$(now); "$@" >/dev/null; t1=$(now)
  echo "$t1 - $t0" | bc -l
}

archive=$work/game.vfs
"$cli" new "$archive" --cluster-size 4096 --clusters 500000 --root-entries 64 >/dev/null
"$cli" add "$archive" "${sources[@]}" >/dev/null 2>&1
echo "bench: $(du -h "$archive" | cut -f1) archive of ${sources[*]} on $(nproc) cores" >&2

read_all() {
  "$python" - "$archive" <<'EOF'
import sys, corvanta
total = 0
with corvanta.open(sys.argv[1]) as a:
    for entry, data in a.read_all():
        total += len(data)
print(total)
EOF
}
extract() { rm -rf "$work/out"; "$cli" extract "$archive" "$work/out"; }

add_py() {
  rm -f "$work/py.vfs" "$work/py.ht"
  "$python" - "$work/py.vfs" "${sources[@]}" <<'EOF'
import sys, corvanta
with corvanta.create(sys.argv[1], clusters=500000) as a:
    a.add(sys.argv[2:])
EOF
}
add_cli() {
  rm -f "$work/cli.vfs" "$work/cli.ht"
  "$cli" new "$work/cli.vfs" --clusters 500000 && "$cli" add "$work/cli.vfs" "${sources[@]}" 2>/dev/null
}

ratio() {  # name, command a, command b: median(a) / median(b)
  local name=$1 a=$2 b=$3 ta=() tb=() i
  for ((i = 0; i < runs; i++)); do
    ta+=("$(timed $a)")
    tb+=("$(timed $b)")
  done
  local ma mb
  ma=$(printf '%s\n' "${ta[@]}" | median)
  mb=$(printf '%s\n' "${tb[@]}" | median)
  printf '%-28s %7.3f s / %7.3f s = %5.2f x\n' "$name" "$ma" "$mb" "$(echo "$ma / $mb" | bc -l)"
}

ratio "read_all / extract" read_all extract
ratio "Archive.add / cli add" add_py add_cli
cmp "$work/py.vfs" "$work/cli.vfs" >/dev/null && echo "Archive.add and cli add: the same bytes"

if [ $quick -eq 0 ]; then
  big=$work/big.vfs
  "$cli" new "$big" --cluster-size 65536 --clusters 20000 >/dev/null
  "$python" -c "
import sys
line = b'a line of a large generated level file, repeated\\n' * 20000
with open(sys.argv[1], 'wb') as f:
    for _ in range((1 << 30) // len(line) + 1):
        f.write(line)
    f.truncate(1 << 30)
" "$work/level.dat"
  "$cli" add "$big" "$work/level.dat" >/dev/null
  rm -f "$work/level.dat"
  "$python" - "$big" <<'EOF'
import resource, sys, corvanta
with corvanta.open(sys.argv[1]) as a, a.open_entry("level.dat") as f:
    total = 0
    while block := f.read(65536):
        total += len(block)
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
print(f"open_entry of a 1 GB file in 64 KB blocks: {total >> 20} MB read, peak {peak:.0f} MB resident")
EOF
fi
