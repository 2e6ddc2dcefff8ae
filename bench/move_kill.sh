#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# --move against kill -9: a spool of files sharing archive names (x.txt and x.doc
# both give x.ZIP), a few over 4 MiB, is moved with --report; the run is killed
# once a random number of archives stand, then --retry runs until it finishes.
# After each round every byte that existed before must exist after, as a file or
# as an entry of an archive that stands (tests/batch/bytes_survive.py).
# Prints per round where it was killed and what was lost; exit 1 if anything was.
# usage: bench/move_kill.sh [ROUNDS] [BUILD_DIR]
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-40}
batch=${2:-$here/build-test}/bin/parcelwright-batch
[ -x "$batch" ] || { echo "no $batch: run scripts/test.sh first" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
lostRounds=0
for round in $(seq "$rounds"); do
  rm -rf "$work/t" && mkdir -p "$work/t/spool/deep" "$work/t/out" && cd "$work/t" || exit 2
  for i in $(seq 60); do
    head -c 20000 /dev/urandom | base64 > "spool/p$i.txt"
    head -c 20000 /dev/urandom | base64 > "spool/p$i.doc"
  done
  for i in 1 2 3; do head -c $((5 << 20)) /dev/urandom | base64 > "spool/deep/big$i.txt"; done
  python3 "$here/tests/batch/bytes_survive.py" snapshot . "$work/state.json"
  files=$(find spool -type f | wc -l)
  k=$((RANDOM % files + 1))
  "$batch" -q --move --keep-tree --report rep.json -o out spool 2>/dev/null & pid=$!
  shopt -s nullglob globstar
  while kill -0 $pid 2>/dev/null; do set -- out/**/*.ZIP; [ $# -ge $k ] && break; done
  kill -9 $pid 2>/dev/null; wait $pid 2>/dev/null
  tries=0
  until [ $tries -ge 5 ]; do
    tries=$((tries + 1))
    if [ -e rep.json ]; then
      "$batch" -q --retry rep.json --report rep.json 2>>retry.err && break
    else
      "$batch" -q --move --keep-tree --report rep.json -o out spool 2>>retry.err && break
    fi
  done
  lost=$(python3 "$here/tests/batch/bytes_survive.py" check . "$work/state.json" | wc -l)
  left=$(find spool -type f | wc -l)
  printf 'round %d: killed at %d of %d archives, %d retries, %d sources left, %d lost\n' \
    "$round" "$k" "$files" "$tries" "$left" "$lost"
  [ "$lost" -eq 0 ] || lostRounds=$((lostRounds + 1))
done
echo "$lostRounds of $rounds rounds lost files"
[ $lostRounds -eq 0 ]
