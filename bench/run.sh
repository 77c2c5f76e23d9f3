#!/usr/bin/env bash
# Everything `make bench` measures: installs the peer programs if they are missing, builds
# quillon and the Google Benchmark binaries, runs the whole-process figures beside the
# peers and the micro-benchmarks, and writes docs/performance.md.
# Usage: bench/run.sh [BUILD_DIR] [--quick] [--only startup,frame,idle,add,resize,list,import,open,micro,profile]
# The live screen's figures (bench/browse.py) follow the rest, in their own section.
set -euo pipefail
build=${1:-build}
shift || true
cd "$(dirname "$0")/.."
scripts/install-deps --bench
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
else
  # Configured before Google Benchmark was installed, the tree has no benchmark targets yet.
  cmake -S . -B "$build" >/dev/null
fi
# real_server: the tests' PostgreSQL, for the figure of open beside psql;
# quillon_nonpie: the same program linked without PIE, for the start-up figure;
# image_floor: quillon's image painting one fixed frame, for the first frame's;
# quillon-browse and catalog_sql (its tree statement) for the live screen's.
cmake --build "$build" --target quillon quillon_nonpie image_floor real_server quillon-browse catalog_sql browse_probe
# The micro-benchmarks: every *_bench.cpp is one target of the same name.
targets=()
for src in bench/*_bench.cpp; do
  targets+=("$(basename "$src" .cpp)")
done
cmake --build "$build" --target "${targets[@]}"
python3 bench/whole.py --build "$build" --out docs/performance.md "$@"
quick=()
for a in "$@"; do
  [ "$a" = --quick ] && quick=(--quick)
done
exec python3 bench/browse.py --build "$build" --out docs/performance.md "${quick[@]}"
