#!/usr/bin/env bash
# clang-format over the host's C++ sources: --check fails on any file that
# differs from its formatted text, --write formats in place.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:---check}" in
  --write) args=(-i) ;;
  --check) args=(--dry-run --Werror) ;;
  *) echo "usage: $0 [--check|--write]" >&2; exit 2 ;;
esac
git ls-files -z -co --exclude-standard '*.cpp' '*.hpp' | xargs -0 -r clang-format "${args[@]}"
