#!/usr/bin/env bash
# parcelwright-batch --jobs 1 against the window's own zip run, side by side
# on one corpus, round after round: same list, same archives (checked byte for
# byte every round), wall-clock time of each whole program. Prints the time
# ratio batch / window (min and max over the rounds), and --jobs N for scale.
# usage: bench/batch_vs_window.sh [BUILD_DIR] [CORPUS_DIR] [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
corpus=${2:-/tmp/pw-corpus}
rounds=${3:-5}
bin=$build/bin
for program in bench_ziprun parcelwright-batch; do
  [ -x "$bin/$program" ] || { echo "build $program first (ninja -C $build $program)" >&2; exit 2; }
done
python3 "$here/make_corpus.py" "$corpus"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/window" "$work/batch"
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"

seconds() { # COMMAND... -> wall seconds on stdout
  local start end
  start=$(date +%s.%N); "$@" > /dev/null; end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
window() { rm -rf "$work/window"/*; "$bin/bench_ziprun" "$work/window" < "$1"; }
batch() { # LIST JOBS
  rm -rf "$work/batch"/*; "$bin/parcelwright-batch" -q --jobs "$2" -o "$work/batch" - < "$1"
}

compare() { # NAME LIST
  local name=$1 list=$2 w=() b=() n=()
  local cores; cores=$(nproc)
  window "$list" > /dev/null; batch "$list" 1 # page cache warm for both
  for round in $(seq "$rounds"); do
    if [ $((round % 2)) -eq 1 ]; then
      w+=("$(seconds window "$list")"); b+=("$(seconds batch "$list" 1)")
    else
      b+=("$(seconds batch "$list" 1)"); w+=("$(seconds window "$list")")
    fi
    if ! diff -rq "$work/window" "$work/batch" > /dev/null; then
      echo "round $round: the two runs gave different archives" >&2; exit 1
    fi
    n+=("$(seconds batch "$list" "$cores")")
  done
  python3 - "$name" "$cores" "$(ls "$work/batch" | wc -l)" "${w[*]}" "${b[*]}" "${n[*]}" <<'PY'
import sys
name, cores, archives = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
w, b, n = ([float(x) for x in a.split()] for a in sys.argv[4:7])
ratios = [y / x for x, y in zip(w, b)]
print(f"== {name}: {archives} archives, identical in every round ({len(w)} rounds)")
print(f"  window run            {min(w):7.2f} s  (max {max(w):.2f})")
print(f"  batch --jobs 1        {min(b):7.2f} s  (max {max(b):.2f})")
print(f"  batch --jobs {cores:<2}       {min(n):7.2f} s  (max {max(n):.2f})")
print(f"  batch --jobs 1 / window: {min(ratios):.3f} .. {max(ratios):.3f}"
      f"  (best against best {min(b) / min(w):.3f})")
print(f"  speed-up --jobs {cores} over --jobs 1: {min(b) / min(n):.2f}")
PY
}

find "$corpus/small" -type f | sort > "$work/small.list"
find "$corpus/large" -type f | sort > "$work/large.list"
compare "5000 files of 4 KiB" "$work/small.list"
compare "4 files of 64 MiB" "$work/large.list"
