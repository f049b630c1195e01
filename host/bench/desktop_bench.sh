#!/usr/bin/env bash
# The desktop program's start-up time and memory, under Xvfb (scripts/bench).
#   host/bench/desktop_bench.sh [build/native/host/korvane-desktop] [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=${1:-$root/build/native/host/korvane-desktop}
runs=${2:-5}
exec xvfb-run -a -s "-screen 0 1600x950x24" node "$root/host/bench/desktop_bench.mjs" "$bin" "$runs"
