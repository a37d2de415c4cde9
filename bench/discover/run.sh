#!/bin/sh
# Discovery benchmarks in the real window under Xvfb, against fake Crossref
# and OpenAlex services that answer at once on the test build's ports:
# building the citation network of 5 seeds, and the graph's frame rate while
# a node is dragged in a network of 150 nodes.
# Usage: bench/discover/run.sh [build-dir or executable]
# The build must be a test build with -DLUMORA_AUTOMATION=ON. Prints figures only.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../bin.sh"
exec node "$here/bench.mjs"
