#!/bin/sh
# Study benchmarks in the real window under Xvfb: the home dashboard and the
# flashcards page over 10,000 concepts on 500 papers with a year of history,
# and the review screen's grade-to-next-card time.
# Usage: bench/study/run.sh [build-dir or executable]
# The build must have -DLUMORA_AUTOMATION=ON. Prints figures only.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../bin.sh"
exec node "$here/bench.mjs"
