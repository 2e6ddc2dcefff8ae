#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What the end of a run costs in flushing, quiet and beside another program that writes a lot to
# the same file system. Each round builds the generated small files twice with the zip library
# alone (bench_zip32, 2 threads), once flushed our way (ZpSyncFolder: the run's own archives and
# folder) and once with the whole file system flushed (syncfs) as the peer, first on a quiet
# machine, then while dd writes WRITER_GB gigabytes beside it. Prints the flush's seconds (median
# and max over the rounds) and the ratio of busy to quiet, whose target is 2 for our flush.
# usage: bench/flush.sh [BUILD_DIR] [CORPUS_DIR] [ROUNDS] [WRITER_GB]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
corpus=${2:-/tmp/pw-corpus}
rounds=${3:-5}
gigabytes=${4:-3}
bench=$build/bin/bench_zip32
[ -x "$bench" ] || { echo "flush.sh: $bench is missing (build the tests first)" >&2; exit 2; }

python3 "$here/make_corpus.py" "$corpus"
work=$(mktemp -d)
writer=0
cleanup() {
  [ "$writer" = 0 ] || kill "$writer" 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
find "$corpus/small" -type f ! -name .complete | sort > "$work/small.list"
results=$work/results.tsv

# measure CONDITION WAY: one build into a fresh folder, then its flush; records the flush's seconds.
measure() {
  local out
  out=$(mktemp -d "$work/out.XXXXXX")
  "$bench" "$out" --jobs 2 --flush "$2" < "$work/small.list" > "$work/printed"
  printf '%s\t%s\t%s\n' "$1" "$2" "$(tail -n 1 "$work/printed")" >> "$results"
}

for round in $(seq "$rounds"); do
  echo "round $round of $rounds" >&2
  # Nothing of the last round left to write: quiet means quiet.
  sync
  for way in own syncfs; do
    measure quiet "$way"
  done
  for way in own syncfs; do
    sync
    dd if=/dev/zero of="$work/writer" bs=1M count=$((gigabytes * 1024)) status=none &
    writer=$!
    # Well under way, with a third of it written, before the build begins.
    while [ "$(stat -c %s "$work/writer" 2> /dev/null || echo 0)" -lt $(((gigabytes << 30) / 3)) ]; do
      sleep 0.05
    done
    measure "beside dd" "$way"
    wait "$writer"
    writer=0
    rm -f "$work/writer"
  done
  rm -rf "$work"/out.*
done

python3 - "$results" <<'PY'
import collections, statistics, sys

seconds = collections.defaultdict(list)
for line in open(sys.argv[1]):
    condition, way, took = line.rstrip("\n").split("\t")
    seconds[(condition, way)].append(float(took))
names = {"own": "ZpSyncFolder (own archives)", "syncfs": "syncfs (peer)"}
for way in ("own", "syncfs"):
    quiet, busy = seconds[("quiet", way)], seconds[("beside dd", way)]
    print(f"{names[way]:28} quiet median {statistics.median(quiet):.3f} s max {max(quiet):.3f} s;"
          f" beside dd median {statistics.median(busy):.3f} s max {max(busy):.3f} s;"
          f" busy/quiet {statistics.median(busy) / statistics.median(quiet):.2f}"
          + (" (target 2)" if way == "own" else ""))
PY
