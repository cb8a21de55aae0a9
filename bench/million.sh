#!/usr/bin/env bash
# Measures what a folder of a million tiny files costs: corvanta-cli add of
# 100,000 and of 1,000,000 files into one folder of archives of the largest
# geometry that holds them (2048-byte clusters, as many as stay under the
# 2 GiB an archive can have), then ls and check of the large one, the
# window's open, List View, filter keystrokes and scrolling (offscreen,
# through corvanta_window_bench) and the mount's listing of the folder when
# FUSE is at hand. Prints the core count, the times, the CPU seconds, the
# peak memory and the ratio of the two adds; not run by CI (it needs some
# 3 GB of disk and minutes). Writes bench/out/million.txt.
#
# Usage: bench/million.sh [--build DIR] [--files N]
#   --build DIR  the build to time (default: build/release)
#   --files N    the large case's file count (default: 1000000)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build=$root/build/release
large=1000000
while [ $# -gt 0 ]; do
  case $1 in
    --build) [ $# -ge 2 ] || { echo "bench/million.sh: --build needs a folder" >&2; exit 2; }
             build=$2; shift ;;
    --files) [ $# -ge 2 ] || { echo "bench/million.sh: --files needs a number" >&2; exit 2; }
             large=$2; shift ;;
    -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    *) echo "bench/million.sh: unknown argument: $1" >&2; exit 2 ;;
  esac
  shift
done
build=$(cd "$build" && pwd)
cli=$build/cli/corvanta-cli
window=$build/bench/corvanta_window_bench
[ -x "$cli" ] || { echo "bench/million.sh: no $cli" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "bench/million.sh: needs GNU time (the Debian package time)" >&2; exit 1; }
small=$((large / 10))

out=$root/bench/out
work=$out/million-work
mkdir -p "$out"
rm -rf "$work"
mkdir -p "$work"
cleanup() {
  [ -n "${mounted:-}" ] && fusermount3 -u "$work/mnt" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
log() { echo "million.sh: $*" >&2; }

# N tiny files (a dozen bytes each) in SRC/many.
make_files() {
  mkdir -p "$2/many"
  python3 - "$2/many" "$1" <<'EOF'
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    with open(os.path.join(folder, "f%07d.txt" % i), "w") as f:
        f.write("file %d\n" % i)
EOF
}

S=2048
R=64
C=$(( (2147483647 - 308 - 88 * R) / (S + 8) ))

# measure NAME CMD...: wall seconds, CPU seconds and peak resident KB of CMD.
results=()
measure() {
  local name=$1; shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" > "$work/$name.out" 2> "$work/$name.err" ||
    { log "$name failed:"; cat "$work/$name.err" >&2; exit 1; }
  read -r wall user sys kb < "$work/time"
  results+=("$(printf '%-14s %9.2f %9.2f %9.0f' "$name" "$wall" "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" "$((kb / 1024))")")
  eval "wall_${name//-/_}=$wall"
}

for n in $small $large; do
  log "making $n files"
  make_files "$n" "$work/src$n"
  "$cli" new "$work/a$n.vfs" --cluster-size $S --clusters $C --root-entries $R --force >/dev/null
  sync
  measure "add$n" env CORVANTA_SYNC=0 "$cli" add "$work/a$n.vfs" "$work/src$n/many"
  [ $n -eq $small ] && rm -rf "$work/src$n"
done
A=$work/a$large.vfs
measure ls "$cli" ls "$A"
[ "$(wc -l < "$work/ls.out")" -eq $((large + 1)) ] || { log "ls listed $(wc -l < "$work/ls.out") entries"; exit 1; }
measure check "$cli" check "$A"
if [ -x "$window" ]; then
  QT_QPA_PLATFORM=offscreen measure window "$window" browse "$A"
  window_figures=$(awk '{ printf "%s%s %s", sep, $1, $2; sep = ", " } END { print "" }' "$work/window.out")
fi
if command -v fusermount3 >/dev/null && [ -e /dev/fuse ]; then
  mkdir -p "$work/mnt"
  "$cli" mount --foreground "$A" "$work/mnt" 2> "$work/mount.err" &
  for _ in $(seq 300); do mountpoint -q "$work/mnt" && break; sleep 0.1; done
  if mountpoint -q "$work/mnt"; then
    mounted=1
    measure mount-ls ls -f "$work/mnt/many"
    fusermount3 -u "$work/mnt"
    mounted=
  else
    log "the mount didn't come up: $(cat "$work/mount.err")"
  fi
  wait || true
fi

ratio=$(awk -v a="$(eval echo "\$wall_add$large")" -v b="$(eval echo "\$wall_add$small")" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }')
{
  echo "A folder of $large tiny files ($(date -u +%Y-%m-%d), $(nproc) cores; $C clusters of $S bytes)"
  printf '%-14s %9s %9s %9s\n' measure wall_s cpu_s peak_MB
  printf '%s\n' "${results[@]}"
  echo "add of $large against $small: $ratio times (target: at most 10)"
  [ -n "${window_figures:-}" ] && echo "window (seconds, resident MB): $window_figures"
  true
} | tee "$out/million.txt"
