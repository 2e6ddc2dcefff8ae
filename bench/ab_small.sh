#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Two builds side by side (A: say the commit before a change, B: after it) on
# the 5,000 small files of the corpus: the window's run (bench_ziprun) and
# parcelwright-batch at --jobs 1 and 2, in alternating order round after round,
# so that a busy machine weighs on both alike. Prints min and median seconds.
# usage: bench/ab_small.sh BUILD_A BUILD_B [CORPUS_DIR] [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
a=${1:?build folder A}
b=${2:?build folder B}
corpus=${3:-/tmp/pw-corpus}
rounds=${4:-7}
for build in "$a" "$b"; do
  for program in bench_ziprun parcelwright-batch; do
    [ -x "$build/bin/$program" ] || { echo "no $build/bin/$program" >&2; exit 2; }
  done
done
python3 "$here/make_corpus.py" "$corpus" --large 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/out"
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
find "$corpus/small" -type f | sort > "$work/small.list"

run() { # BUILD KIND -> wall seconds
  local build=$1 kind=$2 start end
  rm -rf "$work/out"; mkdir "$work/out"; sync
  start=$(date +%s.%N)
  case $kind in
    window) "$build/bin/bench_ziprun" "$work/out" < "$work/small.list" > /dev/null ;;
    j1) "$build/bin/parcelwright-batch" -q --jobs 1 -o "$work/out" - < "$work/small.list" ;;
    j2) "$build/bin/parcelwright-batch" -q --jobs 2 -o "$work/out" - < "$work/small.list" ;;
  esac
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

declare -A times
for round in $(seq "$rounds"); do
  for kind in window j1 j2; do
    if [ $((round % 2)) -eq 1 ]; then order=(A B); else order=(B A); fi
    for side in "${order[@]}"; do
      build=$a; [ "$side" = B ] && build=$b
      times[$side.$kind]+="$(run "$build" "$kind") "
    done
  done
done
python3 - "$rounds" "${times[A.window]}" "${times[B.window]}" "${times[A.j1]}" \
  "${times[B.j1]}" "${times[A.j2]}" "${times[B.j2]}" <<'PY'
import statistics, sys
rounds = sys.argv[1]
names = ["window run", "batch --jobs 1", "batch --jobs 2"]
values = [[float(x) for x in arg.split()] for arg in sys.argv[2:]]
print(f"5000 files of 4 KiB, {rounds} rounds: seconds, min / median")
for i, name in enumerate(names):
    a, b = values[2 * i], values[2 * i + 1]
    print(f"  {name:15} A {min(a):6.2f} / {statistics.median(a):6.2f}"
          f"   B {min(b):6.2f} / {statistics.median(b):6.2f}"
          f"   B/A {min(b) / min(a):.3f} / {statistics.median(b) / statistics.median(a):.3f}")
PY
