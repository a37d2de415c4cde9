#!/bin/sh
# Import benchmarks in the real window under Xvfb, beside poppler on the same files.
# Usage: bench/import/run.sh [build-dir]   (or LUMORA_BUILD_DIR / LUMORA_BIN)
# The build must have -DLUMORA_AUTOMATION=ON and the interface a test build
# (LUMORA_SETTINGS=test). Prints figures only.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-${LUMORA_BUILD_DIR:-}}
if [ -n "$build" ]; then
  LUMORA_BIN="$build/src/shell/lumora"
fi
LUMORA_BIN=${LUMORA_BIN:-$here/../../out/test/src/shell/lumora}
export LUMORA_BIN
exec node "$here/bench.mjs"
