#!/bin/sh
# Quick Glance benchmarks in the real window under Xvfb: time to the gallery
# and peak memory for the sample paper and two 100-page documents, beside
# pdfimages -list and pdftoppm on the same pages.
# Usage: bench/glance/run.sh [build-dir]   (or LUMORA_BUILD_DIR / LUMORA_BIN)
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
