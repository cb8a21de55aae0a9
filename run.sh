#!/usr/bin/env bash
# Installs what is missing, builds, makes a demo archive from the bundled
# samples and opens it in the window (or, without a display or a window
# build, shows its report and listing).
set -euo pipefail
cd "$(dirname "$0")"

scripts/deps.sh gui
cmake --preset release >/dev/null
cmake --build build/release -j "$(nproc)"

cli=build/release/cli/corvanta-cli
mkdir -p demo
"$cli" new demo/demo.vfs --cluster-size 4096 --clusters 12800 --root-entries 64 --id "Corvanta demo" --force
"$cli" add demo/demo.vfs samples/demo/readme.txt samples/demo/maps samples/demo/textures samples/demo/sounds
"$cli" info demo/demo.vfs
"$cli" ls demo/demo.vfs --long

gui=build/release/app/corvanta
if [ -x "$gui" ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  exec "$gui" demo/demo.vfs
fi
echo "(No display or no window build: the listing above is the demo archive.)"
