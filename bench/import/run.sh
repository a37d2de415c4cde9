#!/bin/sh
# Import benchmarks in the real window under Xvfb, beside poppler on the same files.
# Usage: bench/import/run.sh [build-dir or executable]
# The build must have -DLUMORA_AUTOMATION=ON and the interface a test build
# (LUMORA_SETTINGS=test). Prints figures only.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../bin.sh"
node "$here/bench.mjs"
exec node "$here/pages.mjs"
