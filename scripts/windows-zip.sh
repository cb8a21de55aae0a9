#!/usr/bin/env bash
# Zips the Windows corvanta-cli.exe with the README, for handing to people
# on Windows: build/windows/corvanta-cli-VERSION-windows-x86_64.zip.
# Usage: scripts/windows-zip.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${1:-build/windows}")
cmake -S . -B "$build" --preset windows >/dev/null
cmake --build "$build" --target corvanta-cli
version=$(sed -n 's/^project(corvanta VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=corvanta-cli-$version-windows-x86_64
stage=$build/zip/$name
rm -rf "$build/zip" && mkdir -p "$stage"
cp "$build/cli/corvanta-cli.exe" "$stage/"
cp README.md "$stage/README.txt"
(cd "$build/zip" && cmake -E tar cf "$build/$name.zip" --format=zip "$name")
echo "$build/$name.zip"
