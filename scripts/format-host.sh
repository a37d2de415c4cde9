#!/usr/bin/env bash
# clang-format over the host's C++ sources: --check fails on any file that
# differs from its formatted text, --write formats in place.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:---check}
mapfile -t files < <(git ls-files -co --exclude-standard '*.cpp' '*.hpp')
((${#files[@]})) || exit 0
case "$mode" in
  --write) clang-format -i "${files[@]}" ;;
  --check) clang-format --dry-run --Werror "${files[@]}" ;;
  *) echo "usage: $0 [--check|--write]" >&2; exit 2 ;;
esac
