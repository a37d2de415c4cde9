#!/bin/sh
# Quick Glance benchmarks in the real window under Xvfb: time to the gallery
# and peak memory for the sample paper, two 100-page documents and a page of
# 40,000 one-item lines, beside pdfimages -list and pdftoppm on the same pages.
# Usage: bench/glance/run.sh [build-dir or executable]
# The build must be a test build with -DLUMORA_AUTOMATION=ON. Prints figures only.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../bin.sh"
exec node "$here/bench.mjs"
