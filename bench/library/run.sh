#!/bin/sh
# Library page benchmarks in the real window under Xvfb: the page over 10,000 papers in 100 folders,
# at the top level, in a folder of 1,000 papers, and switching between cards and rows.
# Usage: bench/library/run.sh [build-dir]   (or LUMORA_BUILD_DIR / LUMORA_BIN)
# The build must have -DLUMORA_AUTOMATION=ON. Prints figures only.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-${LUMORA_BUILD_DIR:-}}
if [ -n "$build" ]; then
  LUMORA_BIN="$build/src/shell/lumora"
fi
LUMORA_BIN=${LUMORA_BIN:-$here/../../out/test/src/shell/lumora}
export LUMORA_BIN
exec node "$here/bench.mjs"
