#!/bin/sh
# Study benchmarks in the real window under Xvfb: the home dashboard and the
# flashcards page over 10,000 concepts on 500 papers with a year of history,
# and the review screen's grade-to-next-card time.
# Usage: bench/study/run.sh [build-dir]   (or LUMORA_BUILD_DIR / LUMORA_BIN)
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
