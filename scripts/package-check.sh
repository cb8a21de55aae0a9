#!/usr/bin/env bash
# Makes the Debian package from a configured and built folder and checks it:
# the desktop entry and the metainfo validate, lintian finds no error, the
# files are where the desktop looks for them, and the programs run from
# the unpacked package.
# Usage: scripts/package-check.sh [BUILD_FOLDER]   (build/release when absent)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/release}")
app_id=org.corvanta.Corvanta
started=$SECONDS

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

rm -f "$build"/corvanta_*.deb
(cd "$build" && cpack -G DEB) >"$root/cpack.log" 2>&1 || { cat "$root/cpack.log" >&2; exit 1; }
debs=("$build"/corvanta_*_*.deb)
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
[[ $(basename "$deb") == "corvanta_${version}_$(dpkg --print-architecture).deb" ]]
echo "package-check: $(basename "$deb")"

# Warnings are shown; an error fails the check.
lintian_status=0
lintian --fail-on error "$deb" >"$root/lintian.log" 2>&1 || lintian_status=$?
grep -v "running with root privileges" "$root/lintian.log" || true
[ "$lintian_status" -eq 0 ]

dpkg -x "$deb" "$root/pkg"
pkg=$root/pkg/usr
for file in bin/corvanta bin/corvanta-cli \
            share/applications/$app_id.desktop share/metainfo/$app_id.metainfo.xml \
            share/mime/packages/corvanta-vfs.xml share/icons/hicolor/256x256/apps/$app_id.png \
            share/icons/hicolor/16x16/apps/$app_id.png \
            share/man/man1/corvanta.1.gz share/man/man1/corvanta-cli.1.gz \
            share/bash-completion/completions/corvanta-cli \
            share/doc/corvanta/copyright share/doc/corvanta/changelog.gz; do
  [ -s "$pkg/$file" ] || { echo "package-check: /usr/$file is missing" >&2; exit 1; }
done
zcat "$pkg/share/man/man1/corvanta-cli.1.gz" | grep -q '^\.SS mv$' ||
  { echo "package-check: corvanta-cli's manual page lacks its commands" >&2; exit 1; }
desktop-file-validate "$pkg/share/applications/$app_id.desktop"
appstreamcli validate --no-net --no-color "$pkg/share/metainfo/$app_id.metainfo.xml" >/dev/null
for program in corvanta corvanta-cli; do
  file -b "$pkg/bin/$program" | grep -q ", stripped" || { echo "package-check: $program is not stripped" >&2; exit 1; }
done

# The programs as installed, without a display.
cli=$pkg/bin/corvanta-cli
[ "$("$cli" --version)" = "corvanta-cli $version" ]
env -u DISPLAY -u WAYLAND_DISPLAY "$pkg/bin/corvanta" --help | grep -q "^Usage: corvanta"
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY "$pkg/bin/corvanta" --version)" = "corvanta $version" ]
mkdir "$root/work"
echo "stored bytes" >"$root/work/hello.txt"
"$cli" new "$root/work/a.vfs" >/dev/null
"$cli" add "$root/work/a.vfs" "$root/work/hello.txt" >/dev/null
[ "$("$cli" ls "$root/work/a.vfs")" = "hello.txt" ]
[ "$("$cli" cat "$root/work/a.vfs" hello.txt)" = "stored bytes" ]

echo "package-check: passed in $((SECONDS - started)) s"
