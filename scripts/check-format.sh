#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Lists every tracked *.cpp and *.h that clang-format, with the repository's .clang-format, would
# change. Exit status 0: none; 1: some, listed; 2: the check could not run.
# usage: scripts/check-format.sh [SOURCE_DIR]   (CLANG_FORMAT names another clang-format)
set -euo pipefail
here=${1:-$(cd "$(dirname "$0")/.." && pwd)}
format=${CLANG_FORMAT:-clang-format}
if ! command -v "$format" >/dev/null; then
  echo "check-format: $format is not installed" >&2
  exit 2
fi
if ! git -C "$here" rev-parse --git-dir >/dev/null 2>&1; then
  echo "check-format: $here is not a git checkout; the tracked files are the ones checked" >&2
  exit 2
fi
cd "$here"
list=$(mktemp)
said=$(mktemp)
trap 'rm -f "$list" "$said"' EXIT
git ls-files -z -- '*.cpp' '*.h' >"$list"
checked=$(tr -cd '\0' <"$list" | wc -c)
if [ "$checked" -eq 0 ]; then
  echo "check-format: no tracked *.cpp or *.h under $here" >&2
  exit 2
fi
# One clang-format for many files; each file that differs is named in its complaints.
status=0
xargs -0 "$format" --dry-run -Werror <"$list" 2>"$said" >/dev/null || status=$?
differ=$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' "$said" |
  sort -u)
if [ "$status" -ne 0 ] && [ -z "$differ" ]; then
  cat "$said" >&2
  echo "check-format: $format failed" >&2
  exit 2
fi
if [ -n "$differ" ]; then
  echo "$differ"
  echo "check-format: $(echo "$differ" | wc -l) of $checked files differ from .clang-format;" \
    "run $format -i on them" >&2
  exit 1
fi
echo "check-format: $checked files as .clang-format writes them"
