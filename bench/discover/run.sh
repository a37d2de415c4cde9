#!/bin/sh
# Discovery benchmarks in the real window under Xvfb, against fake Crossref
# and OpenAlex services that answer at once on the test build's ports:
# building the citation network of 5 seeds, and the graph's frame rate while
# a node is dragged in a network of 150 nodes.
# Usage: bench/discover/run.sh [build-dir]   (or LUMORA_BUILD_DIR / LUMORA_BIN)
# The build must be a test build with -DLUMORA_AUTOMATION=ON. Prints figures only.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-${LUMORA_BUILD_DIR:-}}
if [ -n "$build" ]; then
  LUMORA_BIN="$build/src/shell/lumora"
fi
LUMORA_BIN=${LUMORA_BIN:-$here/../../out/test/src/shell/lumora}
export LUMORA_BIN
exec node "$here/bench.mjs"
