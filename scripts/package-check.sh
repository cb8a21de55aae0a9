#!/usr/bin/env bash
# Makes the Debian packages from a configured and built folder and checks
# them: lintian finds no tag at all, the desktop entry and the metainfo
# validate, every file is in its package where the desktop looks for it,
# corvanta-cli needs no Qt, an upgrade from the single package of 1.2.0
# goes through in a scratch root, and the programs run from the unpacked
# packages.
# Usage: scripts/package-check.sh [BUILD_FOLDER]   (build/release when absent)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/release}")
started=$SECONDS

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() {
  echo "package-check: $*" >&2
  exit 1
}

rm -f "$build"/corvanta_*.deb "$build"/corvanta-cli_*.deb "$build"/python3-corvanta_*.deb
(cd "$build" && cpack -G DEB) >"$root/cpack.log" 2>&1 || { cat "$root/cpack.log" >&2; exit 1; }
arch=$(dpkg --print-architecture)
debs=("$build"/corvanta-cli_*_"$arch".deb)
cli_deb=${debs[0]}
version=$(dpkg-deb -f "$cli_deb" Version)
window_deb=$build/corvanta_${version}_$arch.deb
[[ $(basename "$cli_deb") == "corvanta-cli_${version}_$arch.deb" ]] || fail "unexpected $(basename "$cli_deb")"
[ -f "$window_deb" ] || fail "no $(basename "$window_deb") beside $(basename "$cli_deb")"
# The Python module's package, when the build made the module.
python_deb=$build/python3-corvanta_${version}_$arch.deb
[ -f "$python_deb" ] || python_deb=""
echo "package-check: $(basename "$cli_deb") $(basename "$window_deb") ${python_deb:+$(basename "$python_deb")}"

# Every tag fails, down to the pedantic and experimental ones.
lintian_status=0
lintian --pedantic -I -E --tag-display-limit 0 --fail-on error,warning,info,pedantic,experimental \
  "$cli_deb" "$window_deb" ${python_deb:+"$python_deb"} >"$root/lintian.log" 2>&1 || lintian_status=$?
grep -v "running with root privileges" "$root/lintian.log" >&2 || true
[ "$lintian_status" -eq 0 ] || fail "lintian reports the tags above"

# What each package needs of the other and of the system.
cli_depends=$(dpkg-deb -f "$cli_deb" Depends)
[[ $cli_depends != *qt* ]] || fail "corvanta-cli depends on Qt: $cli_depends"
[[ $(dpkg-deb -f "$cli_deb" Recommends) == fuse3 ]] || fail "corvanta-cli does not recommend fuse3"
[[ $(dpkg-deb -f "$window_deb" Depends) == *"corvanta-cli (= $version)"* ]] ||
  fail "corvanta does not depend on this corvanta-cli"

dpkg -x "$cli_deb" "$root/cli"
dpkg -x "$window_deb" "$root/window"
# in_package FOLDER FILE ...: each FILE (below usr/) is in that package.
in_package() {
  local package=$1 file
  shift
  for file in "$@"; do
    [ -s "$root/$package/usr/$file" ] || fail "/usr/$file is missing from the $package package"
  done
}
metainfo=("$root"/window/usr/share/metainfo/*.metainfo.xml)
app_id=$(basename "${metainfo[0]}" .metainfo.xml)
in_package cli bin/corvanta-cli share/man/man1/corvanta-cli.1.gz \
  share/bash-completion/completions/corvanta-cli \
  share/doc/corvanta-cli/copyright share/doc/corvanta-cli/changelog.Debian.gz
in_package window bin/corvanta share/man/man1/corvanta.1.gz \
  share/applications/"$app_id".desktop share/metainfo/"$app_id".metainfo.xml \
  share/mime/packages/corvanta-vfs.xml share/icons/hicolor/256x256/apps/"$app_id".png \
  share/icons/hicolor/16x16/apps/"$app_id".png \
  share/doc/corvanta/copyright share/doc/corvanta/changelog.Debian.gz
[ ! -e "$root/window/usr/bin/corvanta-cli" ] || fail "corvanta holds corvanta-cli too"

# One name for the metainfo, the desktop entry, its icon, and the entry
# the program looks for to know it was installed.
desktop=$root/window/usr/share/applications/$app_id.desktop
grep -q "<id>$app_id</id>" "${metainfo[0]}" || fail "the metainfo's id is not $app_id"
grep -qx "Icon=$app_id" "$desktop" || fail "the desktop entry's icon is not $app_id"
strings -e l "$root/window/usr/bin/corvanta" | grep -F "/applications/$app_id.desktop" >/dev/null ||
  fail "corvanta does not look for $app_id.desktop"
desktop-file-validate "$desktop"
appstreamcli validate --no-net --pedantic --no-color "${metainfo[0]}" >"$root/appstream.log" 2>&1 ||
  { cat "$root/appstream.log" >&2; fail "the metainfo does not validate"; }
! grep -E "^[EWIP]: " "$root/appstream.log" >&2 || fail "appstreamcli reports the findings above"

# The manual pages.
man_page() { zcat "$root/$1/usr/share/man/man1/$2.1.gz"; }
man_page cli corvanta-cli | grep -q '^\.SS mv$' || fail "corvanta-cli's manual page lacks its commands"
for page in cli/corvanta-cli window/corvanta; do
  for section in '"EXIT STATUS"' ENVIRONMENT; do
    man_page "${page%/*}" "${page#*/}" | grep -qx "\.SH $section" ||
      fail "${page#*/}'s manual page lacks $section"
  done
  man_page "${page%/*}" "${page#*/}" | grep -qx '\.B CORVANTA_LOCK_WAIT_MS' ||
    fail "${page#*/}'s manual page lacks CORVANTA_LOCK_WAIT_MS"
done

# An upgrade from 1.2.0, whose one corvanta package held every file both
# now hold, in a scratch root: corvanta-cli takes its files over.
scratch=$root/scratch
mkdir -p "$scratch/var/lib/dpkg/updates" "$scratch/var/lib/dpkg/info" "$root/old/DEBIAN"
touch "$scratch/var/lib/dpkg/status"
cp -a "$root/cli/usr" "$root/window/usr" "$root/old/"
rm -rf "$root/old/usr/share/doc/corvanta-cli"
printf 'Package: corvanta\nVersion: 1.2.0\nArchitecture: %s\nMaintainer: %s\nDescription: %s\n' \
  "$arch" "$(dpkg-deb -f "$window_deb" Maintainer)" "editor for .vfs game archives" >"$root/old/DEBIAN/control"
dpkg-deb --root-owner-group -b "$root/old" "$root/corvanta_1.2.0_$arch.deb" >/dev/null
scratch_dpkg() {
  dpkg --root="$scratch" --force-not-root --force-depends --force-script-chrootless \
       --log=/dev/null "$@" >>"$root/dpkg.log" 2>&1 || { cat "$root/dpkg.log" >&2; fail "dpkg $* failed"; }
}
scratch_dpkg -i "$root/corvanta_1.2.0_$arch.deb"
# As apt upgrades: corvanta-cli first, letting the old corvanta it breaks
# be deconfigured until its own upgrade.
scratch_dpkg --auto-deconfigure -i "$cli_deb" "$window_deb"
for file in /usr/bin/corvanta-cli /usr/share/bash-completion/completions/corvanta-cli; do
  [[ $(dpkg --root="$scratch" -S "$file" 2>/dev/null) == "corvanta-cli: $file" ]] ||
    fail "after the upgrade $file is not corvanta-cli's"
done
[[ $(dpkg --root="$scratch" -S /usr/bin/corvanta 2>/dev/null) == "corvanta: /usr/bin/corvanta" ]] ||
  fail "after the upgrade /usr/bin/corvanta is not corvanta's"
[ -x "$scratch/usr/bin/corvanta-cli" ] || fail "the upgrade lost /usr/bin/corvanta-cli"
# corvanta-cli alone is a command line without a desktop.
scratch_dpkg --purge corvanta
[ -x "$scratch/usr/bin/corvanta-cli" ] && [ ! -e "$scratch/usr/bin/corvanta" ] ||
  fail "removing corvanta did not leave corvanta-cli alone"

# The programs as installed, without a display.
for program in cli/corvanta-cli window/corvanta; do
  binary=$root/${program%/*}/usr/bin/${program#*/}
  file -b "$binary" | grep -q ", stripped" || fail "${program#*/} is not stripped"
done
cli=$root/cli/usr/bin/corvanta-cli
window=$root/window/usr/bin/corvanta
upstream_version=${version%-*}
[ "$("$cli" --version)" = "corvanta-cli $upstream_version" ]
env -u DISPLAY -u WAYLAND_DISPLAY "$window" --help | grep -q "^Usage: corvanta"
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY "$window" --version)" = "corvanta $upstream_version" ]
mkdir "$root/work"
echo "stored bytes" >"$root/work/hello.txt"
"$cli" new "$root/work/a.vfs" >/dev/null
"$cli" add "$root/work/a.vfs" "$root/work/hello.txt" >/dev/null
[ "$("$cli" ls "$root/work/a.vfs")" = "hello.txt" ]
[ "$("$cli" cat "$root/work/a.vfs" hello.txt)" = "stored bytes" ]

# import corvanta as installed in the scratch root, apart from the
# programs' packages: it makes, fills and reads an archive.
if [ -n "$python_deb" ]; then
  [[ $(dpkg-deb -f "$python_deb" Depends) != *corvanta* ]] || fail "python3-corvanta depends on the programs"
  scratch_dpkg -i "$python_deb"
  PYTHONPATH=$scratch/usr/lib/python3/dist-packages /usr/bin/python3 -c "
import corvanta, sys
work = sys.argv[1]
with corvanta.create(work + '/py.vfs') as archive:
    archive.add([work + '/hello.txt'])
    archive.write('made/levels.txt', b'level1')
with corvanta.open(work + '/py.vfs') as archive:
    assert archive.read('hello.txt') == b'stored bytes\\n'
    assert archive.read('made/levels.txt') == b'level1'
    assert archive.check() == []
" "$root/work" || fail "import corvanta from python3-corvanta does not make, fill and read an archive"
fi

echo "package-check: passed in $((SECONDS - started)) s"
