#!/bin/sh
# Study benchmarks in the real window under Xvfb: the flashcards page and the
# home dashboard at 100, 1,000 and 10,000 concepts (20 a paper, a year of
# history), click to first frame beside the bare read of their first screens,
# and the review screen's grade-to-next-card time.
# Usage: bench/study/run.sh [build-dir or executable]
# The build must have -DLUMORA_AUTOMATION=ON. Prints figures only.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../bin.sh"
exec node "$here/bench.mjs"
