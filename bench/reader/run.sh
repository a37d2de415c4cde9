#!/bin/sh
# Reader benchmarks in the real app under Xvfb on generated 300-page documents (viewing; scrolling speed
# beside plain canvases; concept marks and citation markers): bench/reader/run.sh [build-dir or executable]
# The binary must be built with -DLUMORA_AUTOMATION=ON. Prints figures only.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../bin.sh"
node "$here/bench.mjs"
node "$here/speed.mjs"
exec node "$here/marks.mjs"
