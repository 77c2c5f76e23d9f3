#!/usr/bin/env bash
# Runs every built libFuzzer target for FUZZ_SECONDS from its seed corpus in fuzz/corpus,
# FUZZ_JOBS of them at once (one per core by default).
# The seeds are copied to a scratch directory first so that the corpus in the repository
# does not grow. Crashing inputs are kept in $FUZZ_BUILD/fuzz-findings/. Exit status 1
# when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD:-build-fuzz}
findings="$build/fuzz-findings"
mkdir -p "$findings"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quillon-fuzz-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

shopt -s nullglob
targets=("$build"/fuzz/*_fuzz)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $build/fuzz; build with QUILLON_FUZZ=ON (make fuzz)" >&2
  exit 1
fi

# One target per core, side by side; each writes its line of the table and, on a finding,
# the report after it, printed in the targets' order once all have ended.
jobs=${FUZZ_JOBS:-$(nproc)}

fuzz_one() {
  local bin=$1 name corpus log result execs speed
  name=$(basename "$bin")
  name=${name%_fuzz}
  corpus="$scratch/corpus-$name"
  mkdir -p "$corpus"
  if [ -d "fuzz/corpus/$name" ]; then
    cp -- "fuzz/corpus/$name"/* "$corpus"/
  fi
  log="$scratch/$name.log"
  result=clean
  # Deep nesting needs inputs longer than the default 4096 bytes to reach the depth limit.
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$bin" -max_total_time="$seconds" -max_len=20000 -rss_limit_mb=2048 -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$findings/$name-" "$corpus" >"$log" 2>&1; then
    result="FINDING (inputs in $findings, log below)"
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  {
    printf '%-22s %12s %10s %s\n' "$name" "${execs:-?}" "${speed:-?}" "$result"
    if [ "$result" != clean ]; then
      # The sanitizer's or libFuzzer's own words, then the stack of the first report.
      grep -m 3 -E 'runtime error|ERROR: |SUMMARY' "$log" | sed 's/^/    /' || true
      sed -n '/^ *#0 /,/^$/p' "$log" | head -n 20 | sed 's/^/    /'
      grep -m 1 'Test unit written' "$log" | sed 's/^/    /' || true
    fi
  } >"$scratch/$name.row"
  [ "$result" = clean ]
}

running=0
failed=0
for bin in "${targets[@]}"; do
  if ((running >= jobs)); then
    wait -n || failed=1
    running=$((running - 1))
  fi
  fuzz_one "$bin" &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n || failed=1
  running=$((running - 1))
done

printf '%-22s %12s %10s %s\n' target executions exec/s result
for bin in "${targets[@]}"; do
  name=$(basename "$bin")
  cat "$scratch/${name%_fuzz}.row"
done
exit "$failed"
