#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every source file of ours says its licence in an SPDX line near its top, so
# that a file copied out of the tree still tells under what terms; LICENSE
# holds the MIT text. Data (samples, icons, cursors, fuzz corpora) and prose are not sources.
# usage: licence_lines.sh SOURCE_DIR
set -euo pipefail
source=$(cd "${1:?source folder}" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
grep -q '^MIT License$' "$source/LICENSE" || fail "LICENSE is not the MIT licence"
if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -d '' files < <(git -C "$source" ls-files -z)
else
  mapfile -d '' files < <(cd "$source" && find . -path ./.git -prune -o -path './build*' -prune \
                                         -o -type f -printf '%P\0')
fi
missing=()
checked=0
for file in "${files[@]}"; do
  case $file in
    assets/Samples/* | assets/icons/* | tests/fuzz/corpus/* | *.png | *.ico | *.CUR | *.svg | *.md | LICENSE | debian/copyright) continue ;;
  esac
  [ -f "$source/$file" ] || continue
  checked=$((checked + 1))
  head -n 3 "$source/$file" | grep -q 'SPDX-License-Identifier: MIT' || missing+=("$file")
done
[ $checked -gt 100 ] || fail "only $checked files looked at"
[ ${#missing[@]} -eq 0 ] || fail "no SPDX line in: ${missing[*]}"
echo "$checked source files carry the SPDX line"
