#!/usr/bin/env bash
# Times corvanta-cli mount: cp -r of the whole mount against extract of the
# same archive, find over 20,000 files, random 4 KB reads inside a 100 MB
# compressed file, first while its pieces are decoded and then once they
# are cached, and on a read-write mount of an archive already holding about
# 110 MB, cp -r of a folder of some 3,000 files into it and rm -r of it,
# against corvanta-cli add and rm of the same folder (the games' data in
# /usr/share/games when neverball and frozen-bubble are installed, made-up
# files otherwise). The figures go to bench/out/mount.txt. Needs /dev/fuse
# and the right to mount; it passes or fails on nothing but running.
#
# Usage: bench/mount.sh [--cli PATH]
#   --cli PATH  the corvanta-cli to time (default: build/release/cli/corvanta-cli)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
cli=$root/build/release/cli/corvanta-cli
while [ $# -gt 0 ]; do
  case $1 in
    --cli) cli=$2; shift ;;
    --cli=*) cli=${1#--cli=} ;;
    -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    *) echo "bench/mount.sh: unknown argument: $1" >&2; exit 2 ;;
  esac
  shift
done
[ -x "$cli" ] || { echo "bench/mount.sh: no corvanta-cli at $cli" >&2; exit 2; }
"$cli" mount --help >/dev/null 2>&1 || { echo "bench/mount.sh: $cli was built without mount" >&2; exit 2; }

out=$root/bench/out
work=$(mktemp -d)
mnt=$work/mnt
mkdir -p "$out" "$mnt"
cleanup() { fusermount3 -u "$mnt" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

mount_archive() {
  "$cli" mount "$1" "$mnt"
  for _ in $(seq 100); do mountpoint -q "$mnt" && return; sleep 0.05; done
  echo "bench/mount.sh: the mount did not come up" >&2; exit 1
}
unmount() { fusermount3 -u "$mnt"; sleep 0.2; }

# 20,000 small files in 20 folders, and a 100 MB text file that compresses.
src=$work/src
for f in $(seq 20); do
  mkdir -p "$src/small/folder$f"
  (cd "$src/small/folder$f" && seq 1000 | xargs -n 100 sh -c 'for i; do echo "$i" > "file$i.txt"; done' _)
done
mkdir -p "$src/big"
python3 - "$src/big/text.txt" <<'PY'
import random, sys
random.seed(1)
words = [("%x" % random.getrandbits(24)) for _ in range(5000)]
with open(sys.argv[1], "w") as f:
    while f.tell() < 100 * 1000 * 1000:
        f.write(" ".join(random.choice(words) for _ in range(2000)) + "\n")
PY
CORVANTA_SYNC=0 "$cli" new "$work/small.vfs" --clusters 40000 >/dev/null
CORVANTA_SYNC=0 "$cli" add "$work/small.vfs" "$src/small"/* >/dev/null
CORVANTA_SYNC=0 "$cli" new "$work/big.vfs" --clusters 60000 >/dev/null
CORVANTA_SYNC=0 "$cli" add "$work/big.vfs" "$src/big/text.txt" >/dev/null

report=$out/mount.txt
: > "$report"
line() { echo "$*" | tee -a "$report"; }

for archive in small big; do
  sync
  t0=$(now); "$cli" extract "$work/$archive.vfs" "$work/extracted-$archive" >/dev/null; t1=$(now)
  mount_archive "$work/$archive.vfs"
  t2=$(now); cp -r "$mnt/." "$work/copied-$archive"; t3=$(now)
  unmount
  diff -r "$work/extracted-$archive" "$work/copied-$archive" >/dev/null || line "MISMATCH in $archive"
  e=$(seconds "$t0" "$t1"); c=$(seconds "$t2" "$t3")
  line "$archive archive: extract ${e} s, cp -r of the mount ${c} s, ratio $(awk -v c="$c" -v e="$e" 'BEGIN { printf "%.2f", c / e }') (target at most 2)"
  rm -rf "$work/extracted-$archive" "$work/copied-$archive"
done

mount_archive "$work/small.vfs"
t0=$(now); n=$(find "$mnt" | wc -l); t1=$(now)
line "find over the mount: $n entries in $(seconds "$t0" "$t1") s (target under 1 s)"
unmount

mount_archive "$work/big.vfs"
python3 - "$mnt/text.txt" <<'PY' | tee -a "$report"
import os, random, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY)
size = os.fstat(fd).st_size
random.seed(2)
# A 20 MB window of the file: its pieces fit the cache.
start = random.randrange(0, size - 20_000_000)
offsets = [start + random.randrange(0, 20_000_000 - 4096) for _ in range(2000)]
def timed():
    t = time.perf_counter()
    for o in offsets:
        os.pread(fd, 4096, o)
    return (time.perf_counter() - t) / len(offsets) * 1000
first = timed()
second = timed()
print(f"random 4 KB reads in a {size // 1_000_000} MB compressed file: {first:.3f} ms each while decoding, "
      f"{second:.3f} ms each once cached (target under 1 ms)")
PY
unmount

# Writes through a read-write mount, against the command line.
base=/usr/share/games/neverball data=/usr/share/games/frozen-bubble
if [ ! -d "$base" ] || [ ! -d "$data" ]; then
  base=$work/base data=$work/data
  mkdir -p "$base" "$data"
  for i in $(seq 11); do head -c 10000000 /dev/urandom > "$base/blob$i.bin"; done
  python3 - "$data" <<'PY'
import os, random, sys
random.seed(3)
words = [("%x" % random.getrandbits(20)) for _ in range(3000)]
for folder in range(30):
    os.makedirs(f"{sys.argv[1]}/folder{folder}", exist_ok=True)
    for i in range(100):
        with open(f"{sys.argv[1]}/folder{folder}/file{i}.txt", "w") as f:
            f.write(" ".join(random.choice(words) for _ in range(random.randrange(100, 3000))))
PY
fi
name=$(basename "$data")
CORVANTA_SYNC=0 "$cli" new "$work/held.vfs" --clusters 80000 >/dev/null
CORVANTA_SYNC=0 "$cli" add "$work/held.vfs" "$base" >/dev/null 2>&1 || true
cp "$work/held.vfs" "$work/by-cli.vfs"
[ -f "$work/held.ht" ] && cp "$work/held.ht" "$work/by-cli.ht"
sync
t0=$(now); "$cli" add "$work/by-cli.vfs" "$data" >/dev/null 2>&1 || true; t1=$(now)
t2=$(now); "$cli" rm "$work/by-cli.vfs" "$name" >/dev/null; t3=$(now)
add=$(seconds "$t0" "$t1") rm=$(seconds "$t2" "$t3")
"$cli" mount "$work/held.vfs" "$mnt" --read-write
for _ in $(seq 100); do mountpoint -q "$mnt" && break; sleep 0.05; done
t0=$(now); cp -r "$data" "$mnt/"; t1=$(now)
diff -r "$data" "$mnt/$name" >/dev/null 2>&1 || line "MISMATCH in the read-write mount"
t2=$(now); rm -r "$mnt/$name"; t3=$(now)
unmount
cp_r=$(seconds "$t0" "$t1") rm_r=$(seconds "$t2" "$t3")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
line "read-write mount: cp -r ${cp_r} s against add ${add} s, ratio $(ratio "$cp_r" "$add") (target at most 2)"
line "read-write mount: rm -r ${rm_r} s against rm ${rm} s, ratio $(ratio "$rm_r" "$rm") (target at most 2)"
"$cli" check "$work/held.vfs" >/dev/null 2>&1 || line "CHECK FAILED after the read-write mount"
