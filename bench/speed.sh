#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The one speed benchmark: the window's zip run and parcelwright-batch against a `zip -6` loop,
# Python's zipfile and pigz, one archive per file at level 6, on generated files and on files of
# this system. Every program runs once per round, side by side, so that all share the machine's
# noise; figures are min and max over the rounds, ratios min over min with their full range, each
# against its target. Checks in every round that the window and the batch wrote the same archives.
# usage: bench/speed.sh [BUILD_DIR] [CORPUS_DIR] [ROUNDS] [--giant]
# Needs zip, pigz, python3, GNU time (/usr/bin/time) and taskset, all from Debian.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
corpus=${2:-/tmp/pw-corpus}
rounds=${3:-3}
giant=${4:-}
bin=$build/bin
for tool in zip pigz python3 /usr/bin/time taskset "$bin/bench_ziprun" "$bin/bench_zip32" \
    "$bin/parcelwright-batch"; do
  command -v "$tool" > /dev/null || { echo "speed.sh: $tool is missing" >&2; exit 2; }
done

python3 "$here/make_corpus.py" "$corpus" --huge --real ${giant:+--giant}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# Neither the window nor the batch program may touch the user's settings.
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
out=$work/out
results=$work/results.tsv
listing() { find "$@" -type f ! -name .complete | sort; }
listing "$corpus/small" > "$work/small.list"
listing "$corpus/large" > "$work/large.list"
listing "$corpus/real/small" > "$work/real.list"
echo "$corpus/real/big.tar" > "$work/big.list"
{ cat "$work/large.list"; echo "$corpus/huge/huge.bin"; echo "$corpus/real/big.tar"; } \
  > "$work/memory.list"
[ -z "$giant" ] || echo "$corpus/real/giant.tar" > "$work/giant.list"

# No subprocess per file but the tool itself, or the loops would time process starts.
cat > "$work/zip_loop.sh" <<'SH'
while IFS= read -r f; do
  b=${f##*/}; zip -q -6 -j "$2/${b%.*}.ZIP" "$f"
done < "$1"
SH
cat > "$work/pigz_loop.sh" <<'SH'
while IFS= read -r f; do
  pigz -p2 -6 -c "$f" > "$2/${f##*/}.gz"
done < "$1"
SH
cat > "$work/zipfile.py" <<'PY'
import os, sys, zipfile
for line in open(sys.argv[1]):
    f = line.rstrip("\n")
    name = os.path.basename(f).rsplit(".", 1)[0] + ".ZIP"
    with zipfile.ZipFile(os.path.join(sys.argv[2], name), "w", zipfile.ZIP_DEFLATED,
                         compresslevel=6) as z:
        z.write(f, f.lstrip("/"))
PY

# measure CORPUS NAME LIST COMMAND...: one run into a fresh folder (a folder that once held
# thousands of names stays slow), the list on standard input. Programs that time their own
# work print its seconds; the others are timed from outside. Records seconds, archive bytes,
# peak memory, CPU seconds and a digest of the archives written.
measure() {
  local corpus=$1 name=$2 list=$3 start end seconds printed bytes peak user system digest
  shift 3
  rm -rf "$out"
  mkdir "$out"
  start=$(date +%s.%N)
  /usr/bin/time -f "%M %U %S" -o "$work/usage" "$@" < "$list" > "$work/printed" \
    2> "$work/errors" || {
    echo "speed.sh: $name failed on $corpus:" >&2
    cat "$work/errors" >&2
    exit 1
  }
  end=$(date +%s.%N)
  printed=$(tail -n 1 "$work/printed")
  if [[ $printed =~ ^[0-9]+\.[0-9]+$ ]]; then
    seconds=$printed
  else
    seconds=$(python3 -c "print($end - $start)")
  fi
  bytes=$(find "$out" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')
  digest=$(cd "$out" && find . -type f -print0 | sort -z | xargs -0r sha256sum | sha256sum | cut -c1-16)
  read -r peak user system < <(tail -n 1 "$work/usage")
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$corpus" "$name" "$seconds" "$bytes" "$peak" \
    "$(python3 -c "print($user + $system)")" "$digest" >> "$results"
}

ours() { # CORPUS LIST [PREFIX...]: the window's run and the batch on a list
  local corpus=$1 list=$2
  shift 2
  measure "$corpus" "window$label" "$list" "$@" "$bin/bench_ziprun" "$out"
  measure "$corpus" "batch --jobs 1$label" "$list" "$@" "$bin/parcelwright-batch" -q -j 1 -o "$out" -
  measure "$corpus" "batch --jobs 2$label" "$list" "$@" "$bin/parcelwright-batch" -q -j 2 -o "$out" -
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)" > "$work/load"
for round in $(seq "$rounds"); do
  echo "round $round of $rounds" >&2
  for corpus in small real large big; do
    list=$work/$corpus.list
    label="" ours "$corpus" "$list"
    measure "$corpus" "zip -6 loop" "$list" bash "$work/zip_loop.sh" "$list" "$out"
    measure "$corpus" "python zipfile" "$list" python3 "$work/zipfile.py" "$list" "$out"
    case $corpus in
      large|big) measure "$corpus" "pigz -p2 -6" "$list" bash "$work/pigz_loop.sh" "$list" "$out" ;;
      *) ;;
    esac
    case $corpus in
      small|large)
        measure "$corpus" "library, libdeflate" "$list" "$bin/bench_zip32" "$out"
        measure "$corpus" "library, zlib only" "$list" "$bin/bench_zip32" "$out" --pack-limit 0 --chunks off ;;
      *) ;;
    esac
  done
  # How one big file scales with the cores it may use.
  label=" on 1 core" ours big "$work/big.list" taskset -c 0
  measure big "zip -6 loop on 1 core" "$work/big.list" taskset -c 0 bash "$work/zip_loop.sh" \
    "$work/big.list" "$out"
  label="" ours memory "$work/memory.list"
  [ -z "$giant" ] || label="" ours giant "$work/giant.list"
done
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)" >> "$work/load"
cat "$work/load"

python3 - "$results" <<'PY'
import collections, sys

rows = collections.defaultdict(lambda: collections.defaultdict(list))
for line in open(sys.argv[1]):
    corpus, name, seconds, size, peak, cpu, digest = line.rstrip("\n").split("\t")
    rows[corpus][name].append((float(seconds), int(size), int(peak), float(cpu), digest))


def seconds(corpus, name):
    return [r[0] for r in rows[corpus][name]]


def ratio(corpus, slow, fast, target=None):
    if not rows[corpus][slow] or not rows[corpus][fast]:
        return
    a, b = seconds(corpus, slow), seconds(corpus, fast)
    best = min(a) / min(b)
    line = f"  {slow} / {fast}:".ljust(52) + f"{best:6.2f}  (range {min(a) / max(b):.2f} .. {max(a) / min(b):.2f})"
    if target is not None:
        line += f"  target >= {target}: {'met' if best >= target else 'MISSED'}"
    print(line)


def size_ratio(corpus, name, peer, within=None):
    mine, theirs = rows[corpus][name][0][1], rows[corpus][peer][0][1]
    line = f"  archive bytes {name} / {peer}: {mine / theirs:.4f}  ({mine} / {theirs})"
    if within is not None:
        line += f"  target at most {within:.1%} larger: {'met' if mine / theirs - 1 <= within else 'MISSED'}"
    print(line)


def same_archives(corpus, a, b):
    da = {r[4] for r in rows[corpus][a]}
    db = {r[4] for r in rows[corpus][b]}
    verdict = "identical in every round" if len(da) == 1 and da == db else "DIFFERENT"
    print(f"  archives of {a} and {b}: {verdict}")


titles = {"small": "5,000 generated files of 4 KiB", "real": "5,000 headers and documents of this system",
          "large": "4 generated files of 64 MiB", "big": "one 320 MiB file: a tar of this system's libraries"}
for corpus, title in titles.items():
    print(f"== {title}")
    # CPU time tells a busy machine from a slow program: a run that used two cores shows more
    # CPU seconds than seconds.
    for name, runs in rows[corpus].items():
        s = [r[0] for r in runs]
        c = [r[3] for r in runs]
        peak = max(r[2] for r in runs) / 1024
        print(f"  {name:28} {min(s):8.3f} s  (max {max(s):.3f})   CPU {min(c):.2f} .. {max(c):.2f} s"
              f"   peak {peak:6.1f} MiB")
    many = corpus in ("small", "real")
    ratio(corpus, "zip -6 loop", "window", 3.5 if corpus == "big" else None)
    ratio(corpus, "zip -6 loop", "batch --jobs 2", 3.5 if corpus == "big" else None)
    ratio(corpus, "python zipfile", "window")
    if corpus in ("large", "big"):
        ratio(corpus, "pigz -p2 -6", "window", 1.3 if corpus == "big" else None)
        ratio(corpus, "pigz -p2 -6", "batch --jobs 2", 1.3 if corpus == "big" else None)
    ratio(corpus, "batch --jobs 1", "batch --jobs 2", 1.7 if many else None)
    if corpus in ("small", "large"):
        ratio(corpus, "library, zlib only", "library, libdeflate")
    size_ratio(corpus, "window", "zip -6 loop", 0.005 if corpus == "big" else None)
    same_archives(corpus, "window", "batch --jobs 1")
    same_archives(corpus, "batch --jobs 1", "batch --jobs 2")
    if corpus == "big":
        print("  scaling with the cores it may use (taskset):")
        ratio(corpus, "window on 1 core", "window")
        ratio(corpus, "batch --jobs 1 on 1 core", "batch --jobs 1")
        ratio(corpus, "zip -6 loop on 1 core", "zip -6 loop")
        big = [r[2] / 1024 for name in ("window", "batch --jobs 1", "batch --jobs 2") for r in rows[corpus][name]]
        print(f"  peak memory of ours: {max(big):.1f} MiB  target < 160 MiB: {'met' if max(big) < 160 else 'MISSED'}")

for corpus, title in (("memory", "4 x 64 MiB, 1 GiB and 320 MiB in one run"), ("giant", "one 5 GiB file")):
    if corpus not in rows:
        continue
    print(f"== peak resident memory, {title}")
    for name, runs in rows[corpus].items():
        peaks = [r[2] / 1024 for r in runs]
        verdict = "met" if max(peaks) < 160 else "MISSED"
        print(f"  {name:16} {min(peaks):7.1f} .. {max(peaks):7.1f} MiB  (under 160 MiB: {verdict}); "
              f"{min(r[0] for r in runs):.2f} .. {max(r[0] for r in runs):.2f} s")
PY
