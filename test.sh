#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the optimised
# build, the AddressSanitizer/UBSan and ThreadSanitizer builds, a short
# fuzzing run and a quick benchmark smoke.
set -euo pipefail
cd "$(dirname "$0")"

scripts/deps.sh all
jobs=$(nproc)

# Line tables are enough for the sanitizers' and a debugger's stack traces,
# and they build a fifth faster than full debug information.
lines_only=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_DEBUG="-g1")

cmake --preset release "${lines_only[@]}" >/dev/null
cmake --build build/release -j "$jobs"
QT_QPA_PLATFORM=offscreen ctest --test-dir build/release --output-on-failure -j "$jobs"
scripts/package-check.sh build/release

cmake --preset asan -DCORVANTA_GUI=OFF "${lines_only[@]}" >/dev/null
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"

# The engine compresses, decompresses and extracts on all cores.
cmake --preset tsan "${lines_only[@]}" >/dev/null
cmake --build build/tsan -j "$jobs"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/tsan --output-on-failure -j "$jobs"
scripts/windows-check.sh build/windows build/release

if [ -x fuzz/run.sh ]; then
  fuzz/run.sh "${FUZZ_SECONDS:-60}"
fi
if [ -x bench/run.sh ]; then
  bench/run.sh --quick --cli build/release/cli/corvanta-cli
fi
echo "All tests passed."
