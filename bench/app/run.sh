#!/bin/sh
# App frame benchmarks in the real window under Xvfb: start to the sidebar
# with the sample paper, and the app layout's load over 10,000 papers.
# Usage: bench/app/run.sh [build-dir or executable]
# The build must have -DLUMORA_AUTOMATION=ON. Prints figures only.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../bin.sh"
exec node "$here/bench.mjs"
