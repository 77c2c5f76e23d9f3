#!/usr/bin/env bash
# Median start-up ratio of `quillon --help` to /bin/true over interleaved runs; with
# "all", every start-up path and the peers, each run with a fresh HOME.
# Usage: bench/startup.sh [BUILD_DIR] [RUNS] [all]
set -euo pipefail
build=${1:-build}
runs=${2:-2000}
cd "$(dirname "$0")/.."
timer=$build/spawn_timer
if [ ! -x "$timer" ] || [ bench/spawn_timer.c -nt "$timer" ]; then
  cc -O2 -o "$timer" bench/spawn_timer.c
fi
q=$PWD/$build/quillon
if [ "${3:-}" = all ]; then
  "$timer" "$runs" --fresh-home -- "$q" --help -- "$q" help add -- "$q" nosuch \
    -- dialog --version -- git --help -- /bin/true
else
  "$timer" "$runs" -- "$q" --help -- /bin/true
fi
