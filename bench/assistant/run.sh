#!/bin/sh
# Ask panel benchmark in the real app under Xvfb against the fake gateway: bench/assistant/run.sh [build-dir or executable]
# The binary must be built with -DLUMORA_AUTOMATION=ON. Prints figures only.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../bin.sh"
exec node "$here/bench.mjs"
