#!/usr/bin/env bash
# Fails when a C++ source differs from what clang-format 14 makes of it under the
# root's .clang-format, and names each such file. With --fix it formats them in
# place instead (the same command formats the whole tree).
#   scripts/check-format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."
formatter=${CLANG_FORMAT:-clang-format-14}
if ! command -v "$formatter" >/dev/null; then
  echo "$formatter is missing: scripts/install-deps.sh --tests installs it" >&2
  exit 2
fi
# The tracked sources in a git checkout; otherwise every source outside the build.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
else
  mapfile -t files < <(find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | sort)
fi
[[ ${#files[@]} -gt 0 ]] || { echo "no sources found" >&2; exit 2; }
if [[ "${1:-}" == "--fix" ]]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P 4 "$formatter" -i --style=file
  exit 0
fi
# One line per file that would change; clang-format's own report on the first few.
unformatted=$(printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P 4 "$formatter" --dry-run --style=file 2>&1 \
  | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
if [[ -n "$unformatted" ]]; then
  echo "Not formatted (run scripts/check-format.sh --fix):"
  echo "$unformatted" | sed 's/^/  /'
  exit 1
fi
echo "${#files[@]} files formatted"
