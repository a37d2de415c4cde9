#!/bin/sh
# Library page benchmarks in the real window under Xvfb: the page over 10,000 papers in 100 folders,
# at the top level, in a folder of 1,000 papers, and switching between cards and rows.
# Usage: bench/library/run.sh [build-dir or executable]
# The build must have -DLUMORA_AUTOMATION=ON. Prints figures only.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../bin.sh"
exec node "$here/bench.mjs"
