#!/bin/sh
# Reader benchmarks in the real app under Xvfb on generated 300-page documents (viewing; concept marks and
# citation markers): bench/reader/run.sh [lumora-binary]
# The binary must be built with -DLUMORA_AUTOMATION=ON. Prints figures only.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
LUMORA_BIN=${1:-${LUMORA_BIN:-$here/../../out/test/src/shell/lumora}}
export LUMORA_BIN
node "$here/bench.mjs"
exec node "$here/marks.mjs"
