#!/usr/bin/env bash
# The layer check on small trees written here, each with a table in the form that
# cmake/layers.cmake writes, and on the build's own table with a probe that includes what
# a main screen file must not. Each case must print exactly the refusals given, with the
# exit status given.
# Usage: layers_test.sh CHECK_LAYERS BUILD_LAYERS_TABLE
set -uo pipefail
check=$1
real_table=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/quillon-layers.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0

# put FILE LINE...: writes the lines to FILE under the case's tree.
put() {
  local file=$tree/$1
  shift
  mkdir -p "$(dirname "$file")"
  printf '%s\n' "$@" >"$file"
}

# expect NAME TABLE STATUS [REFUSAL...]: runs the check over the case's tree.
expect() {
  local name=$1 table=$2 status=$3
  shift 3
  local out got
  out=$("$check" "$table" "$tree" 2>&1)
  got=$?
  if [[ $got != "$status" ]] ||
    ! diff <(printf '%s\n' "$@") <(printf '%s\n' "$out") >"$work/diff"; then
    echo "FAIL $name: status $got (wanted $status)"
    cat "$work/diff"
    failed=1
  else
    echo "ok   $name"
  fi
}

# A small tree: mid links low, which it passes on, and side, which it keeps to itself.
tree=$work/small
put lib/low/low.h '#pragma once'
put src/top/top.cpp \
  '#include "top.h"' \
  '#include "top/internal.h"' \
  '#include "mid/mid.h"' \
  '#include "low/low.h"' \
  '#include "side/side.h"' \
  ' #  include "low/internal.h"'
put src/top/sub/helper.h '#include "mid/mid.h"' '#include "side/side.h"'
put tests/top/top_test.cpp \
  '#include "top/top.h"' '#include "top/internal.h"' '#include "mid/mid.h"'
put fuzz/low_fuzz.cpp '#include "low/internal.h"' '#include "side/side.h"'
put bench/side_bench.cpp '#include "side/side.h"' '#include "side/side_internal.h"'
# A test source that this build does not compile (no tests configured) is not checked.
put src/side/side_test.cpp '#include "mid/mid.h"'
cat >"$work/small.txt" <<'EOF'
# target|folder|sources|links|links passed on to whoever links the target
low|lib/low|lib/low/low.cpp|dep_c|$<LINK_ONLY:dep_c>
side|src/side|src/side/side.cpp||
mid|src/mid|src/mid/mid.cpp|low side|low
top|src/top|src/top/top.cpp|mid|
top_test|tests/top|tests/top/top_test.cpp|top|
low_fuzz|fuzz|fuzz/low_fuzz.cpp|low|
EOF
expect "includes against the graph" "$work/small.txt" 1 \
  "bench/side_bench.cpp:2: includes side/side_internal.h, internal to src/side" \
  "fuzz/low_fuzz.cpp:2: includes side/side.h, but low_fuzz does not link src/side" \
  "src/top/sub/helper.h:2: includes side/side.h, but no target in src/top links src/side" \
  "src/top/top.cpp:5: includes side/side.h, but top does not link src/side" \
  "src/top/top.cpp:6: includes low/internal.h, internal to lib/low" \
  "tests/top/top_test.cpp:2: includes top/internal.h, internal to src/top" \
  "tests/top/top_test.cpp:3: includes mid/mid.h, but top_test does not link src/mid"

sed 's/^side|src\/side|src\/side\/side.cpp||$/side|src\/side|src\/side\/side.cpp|top|/' \
  "$work/small.txt" >"$work/cycle.txt"
tree=$work/empty
mkdir -p "$tree"
expect "packages in a cycle" "$work/cycle.txt" 1 \
  "layers: src/side -> src/top -> src/mid -> src/side: packages that link one another"

printf 'low|lib/low|lib/low/low.cpp|\n' >"$work/short.txt"
expect "a table it cannot read" "$work/short.txt" 2 \
  "check-layers: $work/short.txt: not a row of five fields: low|lib/low|lib/low/low.cpp|"

# The build's own graph: a source of the main screen may include the widgets, the host
# files, the event log and its own internals, but not the command layer or the clients.
tree=$work/real
gui_source=$(awk -F'|' '$1 == "quillon_gui" { split($3, s, " "); print s[1] }' \
  "$real_table")
put "$gui_source" \
  '#include "gui/internal.h"' \
  '#include "widgets/widgets.h"' \
  '#include "database/database.h"' \
  '#include "logger/logger.h"' \
  '#include "base/errors.h"' \
  '#include "cmd/internal.h"' \
  '#include "connect/client.h"'
expect "the build's graph" "$real_table" 1 \
  "$gui_source:6: includes cmd/internal.h, internal to src/cmd" \
  "$gui_source:7: includes connect/client.h, but quillon_gui does not link src/connect"

exit $failed
