# Sourced by each bench/<area>/run.sh: LUMORA_BIN from the script's argument (a build directory or the
# executable itself), else LUMORA_BUILD_DIR, else LUMORA_BIN, else the test build.
set -eu
arg=${1:-${LUMORA_BUILD_DIR:-}}
if [ -n "$arg" ] && [ -d "$arg" ]; then
  LUMORA_BIN="$arg/src/shell/lumora"
elif [ -n "$arg" ]; then
  LUMORA_BIN="$arg"
fi
LUMORA_BIN=${LUMORA_BIN:-$(cd "$(dirname "$0")/../.." && pwd)/out/test/src/shell/lumora}
export LUMORA_BIN
