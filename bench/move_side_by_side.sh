#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# --move runs side by side on one output folder. Each round two to four runs over
# overlapping lists of one spool (the spool, its subfolder, its documents listed
# on stdin, the subfolder and the spool again at one job) start together, while
# another process rewrites sources in place (new bytes of the same size, the
# modification time put back, as a write within one clock tick leaves it). Files
# share archive names within a run and across runs (p1.txt, p1.doc, sub/p1.log
# all give p1.ZIP). One run, chosen at random, is killed with -9 once a random
# number of archives stand, then retried with --retry (or run again when it died
# before its report). After each round every byte that existed before, and every
# byte the writer wrote, must exist as a file or as an entry of an archive that
# stands (tests/batch/bytes_survive.py).
# Prints per round what ran and how it ended and what was lost; exit 1 if any
# round lost a file, or a run ended other than with 0 or 1 (or the kill).
# usage: bench/move_side_by_side.sh [ROUNDS] [BUILD_DIR]
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-40}
batch=$(cd "${2:-$here/build-test}" 2>/dev/null && pwd)/bin/parcelwright-batch
survive=$here/tests/batch/bytes_survive.py
[ -x "$batch" ] || { echo "no $batch: run scripts/test.sh first" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
state=$work/state.json
# Straight to the interpreter: a launcher in front of python3 can take longer than a rewrite.
py=$(python3 -c 'import sys; print(sys.executable)')

go() { # RUN: one of the runs; exec, so that its pid is the program's
  case $1 in
    1) exec "$batch" -q --move --report r1.json -o out spool ;;
    2) exec "$batch" -q --move --report r2.json -o out spool/sub ;;
    3) exec "$batch" -q --move --report r3.json -o out - < docs.list ;;
    4) exec "$batch" -q -j 1 --move --report r4.json -o out spool/sub spool ;;
  esac
}

badRounds=0
for round in $(seq "$rounds"); do
  rm -rf "$work/t" && mkdir -p "$work/t/spool/sub" "$work/t/spool/deep" "$work/t/out" &&
    cd "$work/t" || exit 2
  for i in $(seq 60); do
    head -c 20000 /dev/urandom | base64 > "spool/p$i.txt"
    head -c 20000 /dev/urandom | base64 > "spool/p$i.doc"
  done
  for i in $(seq 20); do head -c 20000 /dev/urandom | base64 > "spool/sub/p$i.log"; done
  for i in 1 2; do head -c $((4 << 20)) /dev/urandom | base64 > "spool/deep/big$i.txt"; done
  python3 "$survive" snapshot . "$state" || exit 2
  cp "$state" "$work/before.json"
  find spool -name '*.doc' > docs.list

  # The writer, among the files still there: one process at a time, so that it alone
  # writes the state; told to stop between two rewrites, never killed within one.
  (
    while [ ! -e writer.stop ]; do
      files=($(find spool -type f))
      n=${#files[@]}
      [ $n -gt 0 ] || break
      "$py" "$survive" rewrite . "$state" "${files[RANDOM % n]}" "${files[RANDOM % n]}" \
        "${files[RANDOM % n]}" "${files[RANDOM % n]}" "${files[RANDOM % n]}" || exit 1
    done
  ) & writer=$!

  runs=$((RANDOM % 3 + 2))
  victim=$((RANDOM % runs + 1))
  k=$((RANDOM % 60 + 1))
  pids=()
  for r in $(seq "$runs"); do go "$r" 2>> runs.err & pids[$r]=$!; done
  shopt -s nullglob
  while kill -0 "${pids[$victim]}" 2>/dev/null; do
    set -- out/*.ZIP
    [ $# -ge $k ] && break
  done
  kill -9 "${pids[$victim]}" 2>/dev/null
  exits=()
  bad=0
  for r in $(seq "$runs"); do
    wait "${pids[$r]}" 2>/dev/null
    s=$?
    exits+=("$s")
    if [ "$s" -gt 1 ] && ! { [ "$r" = "$victim" ] && [ "$s" = 137 ]; }; then bad=1; fi
  done
  if [ -e "r$victim.json" ]; then
    "$batch" -q --retry "r$victim.json" --report "r$victim.json" 2>> retry.err
  else
    (go "$victim") 2>> retry.err
  fi
  retried=$?
  [ $retried -le 1 ] || bad=1
  touch writer.stop
  wait $writer || { echo "round $round: the writer failed" >&2; bad=1; }

  rewritten=$(python3 -c '
import json, sys
before, after = (json.load(open(name)) for name in sys.argv[1:])
print(sum(before[name] != digest for name, digest in after.items()))' "$work/before.json" "$state")
  lostNames=$(python3 "$survive" check . "$state")
  lost=$(printf '%s' "$lostNames" | grep -c '^lost')
  left=$(find spool -type f | wc -l)
  printf 'round %d: %d runs, run %d killed at %d archives, exits %s, retry %d, ' \
    "$round" "$runs" "$victim" "$k" "${exits[*]}" "$retried"
  printf '%d files rewritten, %d sources left, %d lost\n' "$rewritten" "$left" "$lost"
  [ "$lost" -eq 0 ] || printf '%s\n' "$lostNames" | head -5 | sed 's/^/    /'
  if [ "$lost" -ne 0 ] || [ $bad -ne 0 ]; then
    badRounds=$((badRounds + 1))
    # The round as it ended, for a look: the tree with the runs' reports and stderr, and the
    # hashes expected before and after the writer.
    kept=$(mktemp -d "${TMPDIR:-/tmp}/move_side_by_side.XXXXXX")
    mv "$work/t" "$kept/tree" && cp "$state" "$work/before.json" "$kept/"
    echo "    kept in $kept"
  fi
done
echo "$badRounds of $rounds rounds lost files or crashed"
[ $badRounds -eq 0 ]
