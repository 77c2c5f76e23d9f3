#!/usr/bin/env bash
# Median start-up ratio of `quillon --help` to /bin/true over interleaved runs.
# Usage: bench/startup.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=${1:-build}
runs=${2:-2000}
cd "$(dirname "$0")/.."
timer=$build/spawn_timer
if [ ! -x "$timer" ] || [ bench/spawn_timer.c -nt "$timer" ]; then
  cc -O2 -o "$timer" bench/spawn_timer.c
fi
"$timer" "$runs" -- "$PWD/$build/quillon" --help -- /bin/true
