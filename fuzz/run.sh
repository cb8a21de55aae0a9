#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, writes the seed corpus and fuzzes
# each target for a share of SECONDS (default 60). Exits non-zero when a
# target crashed, leaked, hung or ran out of memory; the input that did it is
# kept in build/fuzz/artifacts until the next run.
#
# Usage: fuzz/run.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."

total=${1:-60}
if ! [[ "$total" =~ ^[0-9]+$ ]] || [ "$total" -lt 5 ]; then
  echo "usage: fuzz/run.sh [SECONDS]   (at least 5 seconds)" >&2
  exit 2
fi

# The clang toolchain and its fuzzer runtime, when missing.
if ! command -v clang++-14 >/dev/null ||
   ! dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q "install ok installed"; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    clang-14 libclang-rt-14-dev
fi

build=build/fuzz
cmake --preset fuzz >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_archive fuzz_defrag fuzz_edit fuzz_pieces \
  fuzz_make_corpus

corpus=$build/corpus
artifacts=$build/artifacts
rm -rf "$artifacts"  # only this run's findings
mkdir -p "$artifacts"
"$build/fuzz/fuzz_make_corpus" "$corpus"

# Reading hostile archives has the most code behind it: it gets 40% of the
# time; defragmenting, editing and piece decoding 20% each.
archive_time=$(( total * 2 / 5 ))
defrag_time=$(( total / 5 ))
edit_time=$(( total / 5 ))
pieces_time=$(( total - archive_time - defrag_time - edit_time ))
mkdir -p "$corpus/defrag" "$corpus/edit"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

status=0
# Reading holds its buffers within a fixed budget whatever an archive
# claims, so the reading targets run under tight memory limits: a process
# above 1 GiB (sanitizer overhead included) or a single allocation above
# 128 MiB is a finding.
reading_limits="-rss_limit_mb=1024 -malloc_limit_mb=128"
# run_target NAME SECONDS LIMITS CORPUS...: new inputs go into the first corpus folder.
run_target() {
  local name=$1 seconds=$2 limits=$3
  shift 3
  [ "$seconds" -gt 0 ] || seconds=1
  echo "== $name for ${seconds}s"
  local rc=0
  # shellcheck disable=SC2086  # limits are separate words
  "$build/fuzz/$name" -max_total_time="$seconds" -max_len=65536 $limits \
    -timeout=30 -print_final_stats=1 -artifact_prefix="$artifacts/$name-" "$@" </dev/null || rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "== $name FAILED (exit $rc); inputs kept in $artifacts:" >&2
    ls -1 "$artifacts" | grep "^$name-" >&2 || true
    status=1
  fi
}
run_target fuzz_archive "$archive_time" "$reading_limits" "$corpus/archive"
run_target fuzz_defrag "$defrag_time" "-rss_limit_mb=2048" "$corpus/defrag" "$corpus/archive"
run_target fuzz_edit "$edit_time" "-rss_limit_mb=2048" "$corpus/edit" "$corpus/archive"
run_target fuzz_pieces "$pieces_time" "$reading_limits" "$corpus/pieces"

if [ "$status" -eq 0 ]; then
  echo "Fuzzing found nothing in ${total}s."
fi
exit "$status"
