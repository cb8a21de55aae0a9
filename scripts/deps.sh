#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# Usage: scripts/deps.sh [build|gui|all]
set -euo pipefail

want=${1:-all}
packages=(cmake ninja-build g++ pkg-config zlib1g-dev libssl-dev libdeflate-dev libcli11-dev
          libgtest-dev libgmock-dev libbenchmark-dev)
# corvanta-cli mount, and the tests that mount archives
packages+=(libfuse3-dev fuse3)
# import corvanta: the Python module, its tests and its type stub's check
packages+=(python3-dev pybind11-dev)
[ "$want" != build ] && packages+=(python3-pytest mypy)
if [ "$want" != build ]; then
  packages+=(qt6-base-dev qt6-base-dev-tools libgl-dev libxkbcommon-dev libxcb1-dev shared-mime-info
             desktop-file-utils xdg-utils)
  # the preview: TGA, TIFF and WebP images; sounds through Qt Multimedia,
  # whose GStreamer backend decodes WAV, Ogg Vorbis and MP3 with these
  packages+=(qt6-image-formats-plugins qt6-multimedia-dev gstreamer1.0-plugins-base
             gstreamer1.0-plugins-good)
  # the window-manager checks: a virtual X server with openbox on it
  packages+=(xvfb openbox)
  # the manual pages, and scripts/package-check.sh's package and its checks
  packages+=(help2man dpkg-dev file lintian appstream)
fi
if [ "$want" = all ]; then
  packages+=(clang-14 libclang-rt-14-dev)
  # bench/run.sh: the tools it compares with, and its game-data corpus
  packages+=(zip unzip p7zip-full pigz time neverball-data frozen-bubble-data freedoom)
  # scripts/windows-check.sh: the Windows cross build and wine to run it
  packages+=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 googletest)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
