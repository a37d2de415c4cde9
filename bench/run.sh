#!/bin/sh
# Runs every benchmark and prints its figures: the host benchmarks first,
# then each bench/<area>/run.sh with the same build directory.
# Usage: bench/run.sh <build-dir>
set -u
if [ $# -lt 1 ]; then
  echo "usage: $0 <build-dir>" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
status=0

host="$build/bench/lumora_bench_host"
if [ -x "$host" ]; then
  echo "== host"
  "$host" --benchmark_counters_tabular=true || status=1
else
  echo "missing $host (configure with -DLUMORA_BENCH=ON)" >&2
  status=1
fi

for script in "$here"/*/run.sh; do
  [ -f "$script" ] || continue
  echo "== $(basename "$(dirname "$script")")"
  sh "$script" "$build" || status=1
done
exit $status
