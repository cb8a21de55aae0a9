#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, writes the seed corpus and fuzzes
# each target for a share of SECONDS (default 60). Exits non-zero when a
# target crashed, leaked, hung or ran out of memory; the input that did it is
# kept in build/fuzz/artifacts.
#
# Usage: fuzz/run.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."

total=${1:-60}
if ! [[ "$total" =~ ^[0-9]+$ ]] || [ "$total" -lt 2 ]; then
  echo "usage: fuzz/run.sh [SECONDS]   (at least 2 seconds)" >&2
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
cmake --build "$build" -j "$(nproc)" --target fuzz_archive fuzz_pieces fuzz_make_corpus

corpus=$build/corpus
artifacts=$build/artifacts
mkdir -p "$artifacts"
"$build/fuzz/fuzz_make_corpus" "$corpus"

# The archive target has far more code behind it: it gets two thirds.
archive_time=$(( total * 2 / 3 ))
pieces_time=$(( total - archive_time ))

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

status=0
run_target() {
  local name=$1 seconds=$2
  echo "== $name for ${seconds}s"
  local rc=0
  "$build/fuzz/$name" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
    -timeout=30 -print_final_stats=1 -artifact_prefix="$artifacts/$name-" \
    "$corpus/${name#fuzz_}" </dev/null || rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "== $name FAILED (exit $rc); inputs kept in $artifacts:" >&2
    ls -1 "$artifacts" | grep "^$name-" >&2 || true
    status=1
  fi
}
run_target fuzz_archive "$archive_time"
run_target fuzz_pieces "$pieces_time"

if [ "$status" -eq 0 ]; then
  echo "Fuzzing found nothing in ${total}s."
fi
exit "$status"
