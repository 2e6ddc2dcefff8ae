#!/usr/bin/env bash
# The window's zip run against a `zip -q` loop and a Python zipfile script,
# side by side on one corpus, one archive per file at level 6.
# usage: bench/ziprun.sh [BUILD_DIR] [CORPUS_DIR] [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
corpus=${2:-/tmp/pw-corpus}
rounds=${3:-3}
bin=$build/bin
python3 "$here/make_corpus.py" "$corpus" --huge
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

window() { # LIST
  rm -rf "$out"/*; "$bin/bench_ziprun" "$out" < "$1" > /dev/null
}
zip_loop() {
  rm -rf "$out"/*
  while IFS= read -r f; do
    b=${f##*/}; zip -q -6 -j "$out/${b%.*}.ZIP" "$f"
  done < "$1"
}
python_zipfile() {
  rm -rf "$out"/*
  python3 - "$1" "$out" <<'PY'
import os, sys, zipfile
for line in open(sys.argv[1]):
    f = line.rstrip("\n")
    name = os.path.basename(f).rsplit(".", 1)[0] + ".ZIP"
    with zipfile.ZipFile(os.path.join(sys.argv[2], name), "w", zipfile.ZIP_DEFLATED,
                         compresslevel=6) as z:
        z.write(f, f.lstrip("/"))
PY
}

seconds() { # COMMAND... -> wall seconds
  local start end
  start=$(date +%s.%N); "$@"; end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

report() { # NAME LIST
  local name=$1 list=$2 w=() z=() p=()
  for _ in $(seq "$rounds"); do
    w+=("$(seconds window "$list")")
    local wsize; wsize=$(find "$out" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')
    z+=("$(seconds zip_loop "$list")")
    local zsize; zsize=$(find "$out" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')
    p+=("$(seconds python_zipfile "$list")")
  done
  python3 - "$name" "$wsize" "$zsize" "${w[*]}" "${z[*]}" "${p[*]}" <<'PY'
import sys
name, wsize, zsize = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
w, z, p = ([float(x) for x in a.split()] for a in sys.argv[4:7])
print(f"== {name}")
print(f"  window run      {min(w):7.2f} s  (max {max(w):.2f})")
print(f"  zip -q loop     {min(z):7.2f} s  (max {max(z):.2f})")
print(f"  python zipfile  {min(p):7.2f} s  (max {max(p):.2f})")
print(f"  zip loop / window:       {min(z)/min(w):6.2f}  (range {min(z)/max(w):.2f} .. {max(z)/min(w):.2f})")
print(f"  python / window:         {min(p)/min(w):6.2f}  (range {min(p)/max(w):.2f} .. {max(p)/min(w):.2f})")
print(f"  archive bytes window/zip: {wsize/zsize:.4f}")
PY
}

find "$corpus/small" -type f | sort > "$out.small"
find "$corpus/large" -type f | sort > "$out.large"
report "5000 files of 4 KiB" "$out.small"
report "4 files of 64 MiB" "$out.large"

echo "== memory: one 1 GiB file through the window's run"
find "$corpus/huge" -type f > "$out.huge"
rm -rf "$out"/*
/usr/bin/time -f "  max resident %M KiB, %e s" "$bin/bench_ziprun" "$out" < "$out.huge" > /dev/null
rm -f "$out.small" "$out.large" "$out.huge"
