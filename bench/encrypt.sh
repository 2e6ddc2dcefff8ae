#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What --encrypt costs: parcelwright-batch with and without it, side by side in every round, on
# the corpora of speed.sh (5,000 small files, this system's headers and documents, 4 x 64 MiB,
# one 320 MiB file), at --jobs 1 and 2; on the 320 MiB file also on one core, so that the
# chunked path's speed-up with encryption shows beside its speed-up without. Figures are min and
# max over the rounds; ratios min over min, with their full range. One archive of each corpus is
# opened with 7-Zip and the password, so that what was timed is what was asked for.
# usage: bench/encrypt.sh [BUILD_DIR] [CORPUS_DIR] [ROUNDS] [small|real|large|big]
# (the last: that corpus alone)
# Needs python3, GNU time (/usr/bin/time), taskset and 7zz, all from Debian.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
corpus=${2:-/tmp/pw-corpus}
rounds=${3:-3}
only=${4:-}
batch=$build/bin/parcelwright-batch
for tool in python3 /usr/bin/time taskset 7zz "$batch"; do
  command -v "$tool" > /dev/null || { echo "encrypt.sh: $tool is missing" >&2; exit 2; }
done

python3 "$here/make_corpus.py" "$corpus" --real
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
export XDG_CONFIG_HOME=$work/config
out=$work/out
results=$work/results.tsv
# A benchmark's password, in a file only its owner may read, as the README tells.
password=$work/password
(umask 077 && printf 'benchmark only, not a secret\n' > "$password")
listing() { find "$@" -type f ! -name .complete | sort; }
listing "$corpus/small" > "$work/small.list"
listing "$corpus/real/small" > "$work/real.list"
listing "$corpus/large" > "$work/large.list"
echo "$corpus/real/big.tar" > "$work/big.list"

# measure CORPUS NAME LIST COMMAND...: one run into a fresh folder, the list on standard input.
measure() {
  local corpus=$1 name=$2 list=$3 start end bytes peak user system
  shift 3
  rm -rf "$out"
  mkdir "$out"
  start=$(date +%s.%N)
  /usr/bin/time -f "%M %U %S" -o "$work/usage" "$@" < "$list" 2> "$work/errors" || {
    echo "encrypt.sh: $name failed on $corpus:" >&2
    cat "$work/errors" >&2
    exit 1
  }
  end=$(date +%s.%N)
  bytes=$(find "$out" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')
  read -r peak user system < <(tail -n 1 "$work/usage")
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$corpus" "$name" "$(python3 -c "print($end - $start)")" \
    "$bytes" "$peak" "$(python3 -c "print($user + $system)")" >> "$results"
  case $name in
    *encrypted*)
      local first
      first=$(find "$out" -type f -name '*.ZIP' -print -quit)
      7zz t -bd -p"$(head -n 1 "$password")" "$first" > /dev/null 2>&1 || {
        echo "encrypt.sh: $first does not open with its password" >&2
        exit 1
      } ;;
    *) ;;
  esac
}

pair() { # CORPUS LIST JOBS [PREFIX...]: plain, then encrypted, one after the other
  local corpus=$1 list=$2 jobs=$3
  shift 3
  measure "$corpus" "--jobs $jobs$label" "$list" "$@" "$batch" -q -j "$jobs" -o "$out" -
  measure "$corpus" "--jobs $jobs encrypted$label" "$list" "$@" "$batch" -q -j "$jobs" \
    --encrypt --password-file "$password" -o "$out" -
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)" > "$work/load"
for round in $(seq "$rounds"); do
  echo "round $round of $rounds" >&2
  for corpus in small real large big; do
    [ -z "$only" ] || [ "$only" = "$corpus" ] || continue
    label="" pair "$corpus" "$work/$corpus.list" 1
    label="" pair "$corpus" "$work/$corpus.list" 2
  done
  [ -z "$only" ] || [ "$only" = big ] || continue
  label=" on 1 core" pair big "$work/big.list" 1 taskset -c 0
done
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)" >> "$work/load"
cat "$work/load"

python3 - "$results" <<'PY'
import collections, sys

rows = collections.defaultdict(lambda: collections.defaultdict(list))
for line in open(sys.argv[1]):
    corpus, name, seconds, size, peak, cpu = line.rstrip("\n").split("\t")
    rows[corpus][name].append((float(seconds), int(size), int(peak), float(cpu)))


def ratio(corpus, slow, fast):
    a = [r[0] for r in rows[corpus][slow]]
    b = [r[0] for r in rows[corpus][fast]]
    print(f"  {slow} / {fast}:".ljust(56) +
          f"{min(a) / min(b):6.3f}  (range {min(a) / max(b):.3f} .. {max(a) / min(b):.3f})")


titles = {"small": "5,000 generated files of 4 KiB", "real": "5,000 headers and documents of this system",
          "large": "4 generated files of 64 MiB", "big": "one 320 MiB file: a tar of this system's libraries"}
for corpus, title in titles.items():
    if corpus not in rows:
        continue
    print(f"== {title}")
    for name, runs in rows[corpus].items():
        s = [r[0] for r in runs]
        c = [r[3] for r in runs]
        print(f"  {name:32} {min(s):8.3f} s  (max {max(s):.3f})   CPU {min(c):.2f} .. {max(c):.2f} s"
              f"   {runs[0][1]:>12} bytes   peak {max(r[2] for r in runs) / 1024:6.1f} MiB")
    ratio(corpus, "--jobs 1 encrypted", "--jobs 1")
    ratio(corpus, "--jobs 2 encrypted", "--jobs 2")
    if corpus == "big":
        print("  the chunked path's speed-up from one core to two:")
        ratio(corpus, "--jobs 1 on 1 core", "--jobs 1")
        ratio(corpus, "--jobs 1 encrypted on 1 core", "--jobs 1 encrypted")
PY
