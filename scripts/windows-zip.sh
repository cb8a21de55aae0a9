#!/usr/bin/env bash
# Zips the Windows corvanta-cli.exe, stripped, with a README.txt made from
# packaging/windows/README.txt and the licence notices of every library
# linked into it, both with Windows line endings:
# build/windows/corvanta-cli-VERSION-windows-x86_64.zip.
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
x86_64-w64-mingw32-strip -o "$stage/corvanta-cli.exe" "$build/cli/corvanta-cli.exe"

crlf() { sed 's/\r$//; s/$/\r/'; }
crlf <packaging/windows/README.txt >"$stage/README.txt"

# What is linked statically, and the Debian package whose notice covers it.
notices=(
  "CLI11, which reads the command line:libcli11-dev"
  "zlib, which compresses and decompresses:libz-mingw-w64-dev"
  "The mingw-w64 runtime and its winpthreads, which start the program and run its threads:mingw-w64-x86-64-dev"
)
libdeflate=$(sed -n 's/^LIBDEFLATE_LIBRARY:FILEPATH=//p' "$build/CMakeCache.txt")
if [ -n "$libdeflate" ] && [[ $libdeflate != *NOTFOUND ]]; then
  notices+=("libdeflate, which decompresses:libdeflate-dev")
fi
{
  echo "corvanta-cli.exe is built with the libraries below. Their notices follow,"
  echo "as Debian ships them. The GCC runtime libraries linked in are covered by"
  echo "the GCC Runtime Library Exception and need no notice."
  for entry in "${notices[@]}"; do
    copyright=/usr/share/doc/${entry##*:}/copyright
    [ -f "$copyright" ] || { echo "windows-zip: $copyright is missing" >&2; exit 1; }
    printf '\n\n==== %s\n\n' "${entry%:*}"
    cat "$copyright"
  done
} | crlf >"$stage/LICENSES.txt"

(cd "$build/zip" && cmake -E tar cf "$build/$name.zip" --format=zip "$name")
echo "$build/$name.zip"
