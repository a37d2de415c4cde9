#!/bin/sh
# Ask panel benchmark in the real app under Xvfb against the fake gateway: bench/assistant/run.sh [lumora-binary]
# The binary must be built with -DLUMORA_AUTOMATION=ON. Prints figures only.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
LUMORA_BIN=${1:-${LUMORA_BIN:-$here/../../out/test/src/shell/lumora}}
export LUMORA_BIN
exec node "$here/bench.mjs"
