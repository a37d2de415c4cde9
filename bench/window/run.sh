#!/bin/sh
# Window benchmarks in the real app under Xvfb: bench/window/run.sh [build-dir or executable]
# The binary must be built with -DLUMORA_AUTOMATION=ON. Prints figures only.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../bin.sh"
exec node "$here/bench.mjs"
