#!/usr/bin/env bash
# Builds everything, then the Debian package korvane_2.6.0_<arch>.deb in
# build/native/packages/ (the desktop program and the game server).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
"$root/scripts/build"
cpack --config "$root/build/native/CPackConfig.cmake" -B "$root/build/native/packages"
ls -l "$root"/build/native/packages/*.deb
