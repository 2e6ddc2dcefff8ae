#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What --move costs, two builds side by side (A: say the commit before a change,
# B: after it): parcelwright-batch -q --move --jobs 2 on the 5,000 small files of
# the corpus, in alternating order round after round, so that a busy machine
# weighs on both alike. --move removes its sources, so every run gets a fresh copy
# of them, made and flushed before the clock starts. Prints min and median seconds,
# B/A of those, and the median of B/A within each round.
# usage: bench/move_speed.sh BUILD_A BUILD_B [CORPUS_DIR] [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
a=${1:?build folder A}
b=${2:?build folder B}
corpus=${3:-/tmp/pw-corpus}
rounds=${4:-11}
for build in "$a" "$b"; do
  [ -x "$build/bin/parcelwright-batch" ] || { echo "no $build/bin/parcelwright-batch" >&2; exit 2; }
done
python3 "$here/make_corpus.py" "$corpus" --large 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() { # BUILD -> wall seconds
  local build=$1 start end left
  rm -rf "$work/out" "$work/spool"
  mkdir "$work/out"
  cp -r "$corpus/small" "$work/spool"
  sync
  start=$(date +%s.%N)
  "$build/bin/parcelwright-batch" -q --move --jobs 2 -o "$work/out" "$work/spool"
  end=$(date +%s.%N)
  # A run that moved less did less: not a time to compare.
  left=$(find "$work/spool" -type f ! -name .complete | wc -l)
  [ "$left" -eq 0 ] || { echo "$build left $left sources" >&2; exit 1; }
  echo "$end - $start" | bc -l
}

declare -A times
for round in $(seq "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then order=(A B); else order=(B A); fi
  for side in "${order[@]}"; do
    build=$a; [ "$side" = B ] && build=$b
    times[$side]+="$(run "$build") "
  done
done
python3 - "$rounds" "${times[A]}" "${times[B]}" <<'PY'
import statistics, sys
rounds = sys.argv[1]
a, b = ([float(x) for x in arg.split()] for arg in sys.argv[2:])
print(f"--move --jobs 2, 5000 files of 4 KiB, {rounds} rounds: seconds, min / median")
print(f"  A {min(a):6.2f} / {statistics.median(a):6.2f}"
      f"   B {min(b):6.2f} / {statistics.median(b):6.2f}"
      f"   B/A {min(b) / min(a):.3f} / {statistics.median(b) / statistics.median(a):.3f}")
# Each round's two runs follow each other: their ratio is spared the machine's slower drifts.
paired = sorted(y / x for x, y in zip(a, b))
print(f"  B/A within a round: median {statistics.median(paired):.3f},"
      f" from {paired[0]:.3f} to {paired[-1]:.3f}")
PY
