#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# "Add All Files In Folder" with "*" against `find TREE -type f | wc -l` on a
# tree of 100,000 files in 5,000 folders, side by side in the same run; then
# the command on one folder of FLAT_FILES files (default 200,000). The walk runs
# on the window's job thread; the longest stretch the window's thread spent busy
# between two waits for events (wall, and its own processor time, which a busy
# machine does not inflate) is how long the window could not answer a click.
# usage: bench/addfolder.sh [BUILD_DIR] [TREE_DIR] [ROUNDS] [FLAT_FILES]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
tree=${2:-/tmp/pw-addfolder-tree}
rounds=${3:-5}
flat_files=${4:-200000}
flat=$tree-flat-$flat_files
bin=$build/bin/bench_addfolder

# 50 folders of 99 subfolders each (5,000 folders), 20 files in each folder
# below the top; made once and reused.
if [ ! -f "$tree/.complete" ]; then
  rm -rf "$tree"
  python3 - "$tree" <<'PY'
import os, sys
root = sys.argv[1]
for a in range(50):
    top = os.path.join(root, f"project{a:02d}")
    folders = [top] + [os.path.join(top, f"part{b:02d}") for b in range(99)]
    for folder in folders:
        os.makedirs(folder, exist_ok=True)
        for f in range(20 if folder != top else 0):
            with open(os.path.join(folder, f"file{f:02d}.txt"), "wb") as out:
                out.write(b"x")
    for f in range(20):
        with open(os.path.join(folders[1], f"extra{f:02d}.txt"), "wb") as out:
            out.write(b"x")
PY
  touch "$tree/.complete"
fi
folders=$(find "$tree" -type d | wc -l)
files=$(find "$tree" -type f ! -name .complete | wc -l)
empty=$(mktemp -d)
trap 'rm -rf "$empty"' EXIT

seconds() { # COMMAND... -> wall seconds
  local start end
  start=$(date +%s.%N); "$@" > /dev/null; end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
find_count() { find "$tree" -type f | wc -l; }
find_cpu() { # -> processor seconds of find, user + system
  /usr/bin/time -f "%U %S" find "$tree" -type f 2>&1 >/dev/null | awk '{print $1 + $2}'
}

find_count > /dev/null # warm the caches for both
c=(); p=(); f=(); m=(); cc=(); fc=(); k=(); kc=()
for _ in $(seq "$rounds"); do
  f+=("$(seconds find_count)")
  fc+=("$(find_cpu)")
  start=$(date +%s.%N); out=$("$bin" "$tree" 2>/dev/null); end=$(date +%s.%N)
  p+=("$(echo "$end - $start" | bc -l)")
  c+=("$(awk '/^seconds/ {print $2}' <<< "$out")")
  cc+=("$(awk '/^cpu/ {print $2}' <<< "$out")")
  m+=("$(awk '/^bytes_per_entry/ {print $2}' <<< "$out")")
  out_checks=$("$bin" --checks "$tree" 2>/dev/null)
  k+=("$(awk '/^seconds/ {print $2}' <<< "$out_checks")")
  kc+=("$(awk '/^cpu/ {print $2}' <<< "$out_checks")")
done
entries=$(awk '/^entries/ {print $2}' <<< "$out")
reports=$(awk '/^reports/ {print $2}' <<< "$out")
yields=$(awk '/^yields/ {print $2}' <<< "$out")
gaps=$(awk '/^longest_gap_ms/ {print $2}' <<< "$out")
gaps_cpu=$(awk '/^longest_gap_cpu_ms/ {print $2}' <<< "$out")
window_cpu=$(awk '/^window_cpu/ {print $2}' <<< "$out")
base=$(/usr/bin/time -f %M "$bin" "$empty" 2>&1 >/dev/null | tail -1)
full=$(/usr/bin/time -f %M "$bin" "$tree" 2>&1 >/dev/null | tail -1)

python3 - "$folders" "$files" "$entries" "$yields" "$base" "$full" "$reports" \
  "${c[*]}" "${p[*]}" "${f[*]}" "${m[*]}" "${cc[*]}" "${fc[*]}" "${k[*]}" "${kc[*]}" "$gaps" \
  "$gaps_cpu" "$window_cpu" <<'PY'
import sys
folders, files, entries, yields, base, full, reports = (int(x) for x in sys.argv[1:8])
c, p, f, m, cc, fc, k, kc = ([float(x) for x in a.split()] for a in sys.argv[8:16])
gap, gap_cpu, window_cpu = (float(x) for x in sys.argv[16:19])
print(f"tree: {folders} folders, {files} files; entries added: {entries}, error reports: {reports}")
print(f"  command            {min(c):6.3f} s  (max {max(c):.3f})")
print(f"  program, whole     {min(p):6.3f} s  (max {max(p):.3f})")
print(f"  find | wc -l       {min(f):6.3f} s  (max {max(f):.3f})")
print(f"  command / find:    {min(c)/min(f):6.2f}  (range {min(c)/max(f):.2f} .. {max(c)/min(f):.2f})")
print(f"  processor time: command {min(cc):.3f} s (max {max(cc):.3f}), find {min(fc):.3f} s (max {max(fc):.3f})")
print(f"  command / find, processor: {min(cc)/min(fc):6.2f}  (range {min(cc)/max(fc):.2f} .. {max(cc)/min(fc):.2f})")
print(f"  the checks alone   {min(k):6.3f} s  (max {max(k):.3f}), processor {min(kc):.3f} s")
print(f"  checks alone / find, processor: {min(kc)/min(fc):6.2f}")
print(f"  command / checks alone, processor: {min(cc)/min(kc):6.2f}")
print(f"  window waits for events: {yields}; longest busy stretch: {gap:.1f} ms, "
      f"{gap_cpu:.1f} ms of its own processor time; the window's thread in all: {window_cpu:.3f} s")
print(f"  memory per entry, inside: {min(m):.0f} .. {max(m):.0f} bytes")
print(f"  memory per entry, max RSS against an empty folder: {(full-base)*1024/entries:.0f} bytes")
PY

# One large folder: the rows reach the window in blocks that grow with the list.
if [ ! -f "$flat/.complete" ]; then
  rm -rf "$flat"
  python3 - "$flat/big" "$flat_files" <<'PY'
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
os.makedirs(folder, exist_ok=True)
for i in range(count):
    with open(os.path.join(folder, f"file{i:06d}.txt"), "wb") as out:
        out.write(b"x")
PY
  touch "$flat/.complete"
fi
fs=(); fy=(); fg=(); fgc=()
for _ in $(seq "$rounds"); do
  out=$("$bin" "$flat/big" 2>/dev/null)
  fs+=("$(awk '/^seconds/ {print $2}' <<< "$out")")
  fy+=("$(awk '/^yields/ {print $2}' <<< "$out")")
  fg+=("$(awk '/^longest_gap_ms/ {print $2}' <<< "$out")")
  fgc+=("$(awk '/^longest_gap_cpu_ms/ {print $2}' <<< "$out")")
done
flat_entries=$(awk '/^entries/ {print $2}' <<< "$out")
python3 - "$flat_entries" "${fs[*]}" "${fy[*]}" "${fg[*]}" "${fgc[*]}" <<'PY'
import sys
entries = int(sys.argv[1])
s, y, g, gc = ([float(x) for x in a.split()] for a in sys.argv[2:6])
print(f"one folder: {entries} entries added")
print(f"  command            {min(s):6.3f} s  (max {max(s):.3f})")
print(f"  window waits for events: {int(min(y))}; longest busy stretch: {min(g):.1f} ms "
      f"(max {max(g):.1f}), its own processor time {min(gc):.1f} ms (max {max(gc):.1f})")
PY
