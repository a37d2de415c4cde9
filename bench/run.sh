#!/bin/sh
# Runs every benchmark and prints its figures: the host benchmarks first
# (with the two ratios they are judged by), then each bench/<area>/run.sh.
# The area scripts get no arguments; they find the build through the
# environment: LUMORA_BUILD_DIR, and LUMORA_BIN (the GTK executable of that
# build, when it was built and LUMORA_BIN is not already set).
# Prints figures only; asserts nothing.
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
  json=$(mktemp)
  "$host" --benchmark_counters_tabular=true --benchmark_out="$json" --benchmark_out_format=json || status=1
  if command -v python3 >/dev/null 2>&1; then
    python3 - "$json" <<'PY'
import json, sys
runs = {b["name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
def ns(name):
    b = runs[name]
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
    return b["real_time"] * scale
try:
    over = (ns("BM_DbQuery1Row_Dispatch") - ns("BM_DbQuery1Row_Bare")) / 1e3
    print(f"db_query one row: dispatch overhead over bare SQLite {over:.2f} us (target <= 10 us)")
    print(f"db_query 1,000 rows: dispatch {ns('BM_DbQuery1000Rows_Dispatch')/1e3:.0f} us, "
          f"bare {ns('BM_DbQuery1000Rows_Bare')/1e3:.0f} us")
    ratio = ns("BM_PaperStore25MiB_FromJson") / ns("BM_PlainWrite25MiB")
    print(f"paper_store 25 MiB from JSON: {ns('BM_PaperStore25MiB_FromJson')/1e6:.1f} ms, "
          f"plain write {ns('BM_PlainWrite25MiB')/1e6:.1f} ms, ratio {ratio:.1f}x (target <= 3x)")
    print(f"paper_read 25 MiB to JSON: {ns('BM_PaperRead25MiB_ToJson')/1e6:.1f} ms")
except KeyError as missing:
    print(f"(no figure for {missing})")
PY
  fi
  rm -f "$json"
else
  echo "missing $host (configure with -DLUMORA_BENCH=ON)" >&2
  status=1
fi

export LUMORA_BUILD_DIR="$build"
if [ -z "${LUMORA_BIN:-}" ] && [ -x "$build/src/shell/lumora" ]; then
  export LUMORA_BIN="$build/src/shell/lumora"
fi
for script in "$here"/*/run.sh; do
  [ -f "$script" ] || continue
  echo "== $(basename "$(dirname "$script")")"
  if [ -x "$script" ]; then
    "$script" || status=1
  else
    sh "$script" || status=1
  fi
done
exit $status
