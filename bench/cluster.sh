#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What a Slurm array costs over one run: the 20,000 small files of the corpus zipped by
# parcelwright-batch -q -j2 in one run, against an array of 4 tasks of --shard auto (-j1 each,
# one CPU each, two at once on a machine of two cores) on a Slurm of one node on this host
# (tests/batch/slurm_local.py, as the array test starts it; needs root). The array's time runs
# from sbatch to the last task's end as squeue sees it. Runs alternate, round after round, each
# into a fresh output folder. Prints each round's seconds, the medians and the engine's overhead,
# (array - single) / single, which should stay under 10 %, of the medians and within each round.
# usage: bench/cluster.sh BUILD_DIR [CORPUS_DIR] [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" = --inside ]; then
  # Run by slurm_local.py with the cluster standing: BATCH CORPUS WORK ROUNDS.
  batch=$2 small=$3/small work=$4 rounds=$5
  # Each task notes when it began and ended, to tell Slurm's part of the time from the tasks'.
  cat > "$work/job.sh" <<EOF
#!/bin/sh
begun=\$(date +%s.%N)
"$batch" -q -j1 --shard auto --report "$work/reports/" -o "$work/out" "$small"
status=\$?
echo "\$begun \$(date +%s.%N)" >> "$work/tasks"
exit \$status
EOF
  fresh() {
    rm -rf "$work/out" "$work/reports" "$work/r.json" "$work/r.json.journal" "$work/tasks"
    mkdir "$work/out" "$work/reports"
    sync
  }
  single() {
    "$batch" -q -j2 --report "$work/r.json" -o "$work/out" "$small"
  }
  array() {
    local job submitted ended
    submitted=$(date +%s.%N)
    job=$(sbatch --parsable --array=0-3 --cpus-per-task=1 --output=/dev/null "$work/job.sh")
    job=${job%%;*}
    while [ -n "$(squeue -h -j "$job" 2>/dev/null)" ]; do sleep 0.05; done
    ended=$(date +%s.%N)
    "$batch" --summary "$work/reports" > /dev/null
    # Two tasks at a time: what Slurm added is the time no task ran on a CPU that was free.
    python3 - "$submitted" "$ended" "$work/tasks" >&2 <<'PY'
import sys
submitted, ended = float(sys.argv[1]), float(sys.argv[2])
tasks = sorted(tuple(map(float, line.split())) for line in open(sys.argv[3]))
busy = sum(end - begin for begin, end in tasks)
print(f"    array: first task after {tasks[0][0] - submitted:.2f} s, tasks {busy:.2f} s of CPU "
      f"slots ({busy / 2:.2f} s on 2), last ended {ended - max(e for _, e in tasks):.2f} s "
      f"before squeue said so")
PY
  }
  timed() { # FUNCTION -> wall seconds
    local start end
    fresh
    start=$(date +%s.%N)
    "$1"
    end=$(date +%s.%N)
    [ "$(find "$work/out" -name '*.ZIP' | wc -l)" -eq "$(find "$small" -type f | wc -l)" ] ||
      { echo "$1 left archives out" >&2; exit 1; }
    echo "$end - $start" | bc -l
  }
  timed single > /dev/null # the corpus into the page cache
  singles="" arrays=""
  for round in $(seq "$rounds"); do
    if [ $((round % 2)) -eq 1 ]; then order=(single array); else order=(array single); fi
    for side in "${order[@]}"; do
      t=$(timed "$side")
      printf 'round %d %-6s %6.2f s\n' "$round" "$side" "$t"
      if [ "$side" = single ]; then singles+="$t "; else arrays+="$t "; fi
    done
  done
  python3 - "$singles" "$arrays" <<'PY'
import statistics, sys
single, array = ([float(x) for x in arg.split()] for arg in sys.argv[1:])
s, a = statistics.median(single), statistics.median(array)
print(f"20000 files of 4 KiB: one run -j2 {s:.2f} s, 4 Slurm tasks -j1 {a:.2f} s (medians)")
print(f"engine's overhead: {100 * (a - s) / s:+.1f} % of the run (target: under 10 %)")
# Each round's two runs follow each other: their ratio is spared the machine's slower drifts.
paired = sorted(y / x for x, y in zip(single, array))
print(f"within a round: median {100 * (statistics.median(paired) - 1):+.1f} %,"
      f" from {100 * (paired[0] - 1):+.1f} to {100 * (paired[-1] - 1):+.1f} %")
PY
  exit 0
fi

build=${1:?usage: bench/cluster.sh BUILD_DIR [CORPUS_DIR] [ROUNDS]}
corpus=${2:-/tmp/pw-corpus-20k}
rounds=${3:-5}
batch=$(cd "$build" && pwd)/bin/parcelwright-batch
[ -x "$batch" ] || { echo "no $batch" >&2; exit 2; }
python3 "$here/make_corpus.py" "$corpus" --small 20000 --large 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/../tests/batch/slurm_local.py" "$work/slurm" -- \
  bash "$here/cluster.sh" --inside "$batch" "$(cd "$corpus" && pwd)" "$work" "$rounds"
