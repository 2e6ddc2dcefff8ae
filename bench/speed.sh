#!/usr/bin/env bash
# The window's zip run and parcelwright-batch against a `zip` loop and pigz, one archive per file
# at level 6. Every program runs once per round, side by side, so that all of them share the
# machine's noise; each figure is printed as the minimum and maximum over the rounds, the ratios
# against the targets of the speed issue as minimum over minimum with their full range.
# usage: bench/speed.sh [BUILD_DIR] [CORPUS_DIR] [ROUNDS]
# Needs zip, pigz, python3 and GNU time (/usr/bin/time), all from Debian.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
corpus=${2:-/tmp/pw-corpus}
rounds=${3:-3}
bin=$build/bin
for tool in zip pigz python3 /usr/bin/time "$bin/bench_ziprun" "$bin/bench_zip32" \
    "$bin/parcelwright-batch"; do
  command -v "$tool" > /dev/null || { echo "speed.sh: $tool is missing" >&2; exit 2; }
done

python3 "$here/make_corpus.py" "$corpus" --huge
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# Neither the window nor the batch program may touch the user's settings.
export XDG_CONFIG_HOME=$work/config
out=$work/out
results=$work/results.tsv
find "$corpus/small" -type f | sort > "$work/small.list"
find "$corpus/large" -type f | sort > "$work/large.list"
cat "$work/large.list" > "$work/memory.list"
find "$corpus/huge" -type f >> "$work/memory.list"

# No subprocess per file but the tool itself, or the loops would time process starts.
cat > "$work/zip_loop.sh" <<'EOF'
while IFS= read -r f; do
  b=${f##*/}; zip -q -6 -j "$2/${b%.*}.ZIP" "$f"
done < "$1"
EOF
cat > "$work/pigz_loop.sh" <<'EOF'
while IFS= read -r f; do
  pigz -p2 -6 -c "$f" > "$2/${f##*/}.gz"
done < "$1"
EOF

# measure CORPUS NAME LIST COMMAND...: one run into a fresh folder (a folder that once held
# thousands of names stays slow), the list on standard input. Programs that time their own
# work print its seconds; the others are timed from outside.
measure() {
  local corpus=$1 name=$2 list=$3 start end seconds printed bytes peak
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
  read -r peak user system < <(tail -n 1 "$work/usage")
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$corpus" "$name" "$seconds" "$bytes" "$peak" \
    "$(python3 -c "print($user + $system)")" >> "$results"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)" > "$work/load"
for round in $(seq "$rounds"); do
  echo "round $round of $rounds" >&2
  for corpus in small large; do
    list=$work/$corpus.list
    measure "$corpus" window "$list" "$bin/bench_ziprun" "$out"
    measure "$corpus" "batch --jobs 1" "$list" "$bin/parcelwright-batch" -q -j 1 -o "$out" -
    measure "$corpus" "batch --jobs 2" "$list" "$bin/parcelwright-batch" -q -j 2 -o "$out" -
    measure "$corpus" "zip -6 loop" "$list" bash "$work/zip_loop.sh" "$list" "$out"
    if [ "$corpus" = large ]; then
      measure "$corpus" "pigz -p2 -6" "$list" bash "$work/pigz_loop.sh" "$list" "$out"
    fi
    measure "$corpus" "library, libdeflate" "$list" "$bin/bench_zip32" "$out"
    measure "$corpus" "library, zlib only" "$list" "$bin/bench_zip32" "$out" --pack-limit 0
  done
  measure memory window "$work/memory.list" "$bin/bench_ziprun" "$out"
  measure memory "batch --jobs 1" "$work/memory.list" "$bin/parcelwright-batch" -q -j 1 -o "$out" -
  measure memory "batch --jobs 2" "$work/memory.list" "$bin/parcelwright-batch" -q -j 2 -o "$out" -
done

echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)" >> "$work/load"
cat "$work/load"
python3 - "$results" "$(wc -l < "$work/small.list")" <<'PY'
import collections, sys

rows = collections.defaultdict(lambda: collections.defaultdict(list))
for line in open(sys.argv[1]):
    corpus, name, seconds, size, peak, cpu = line.rstrip("\n").split("\t")
    rows[corpus][name].append((float(seconds), int(size), int(peak), float(cpu)))
small_rows = int(sys.argv[2])
cap_mib = 64


def seconds(corpus, name):
    return [r[0] for r in rows[corpus][name]]


def ratio(corpus, slow, fast, target=None, at_most=False):
    a, b = seconds(corpus, slow), seconds(corpus, fast)
    best = min(a) / min(b)
    line = f"  {slow} / {fast}:".ljust(46) + f"{best:6.2f}  (range {min(a) / max(b):.2f} .. {max(a) / min(b):.2f})"
    if target is not None:
        met = best <= target if at_most else best >= target
        line += f"  target {'<=' if at_most else '>='} {target}: {'met' if met else 'MISSED'}"
    print(line)


for corpus, title in (("small", f"{small_rows} files of 4 KiB"), ("large", "4 files of 64 MiB")):
    print(f"== {title}")
    # CPU time tells a busy machine from a slow program: a run that used two cores shows more
    # CPU seconds than seconds.
    for name, runs in rows[corpus].items():
        s = [r[0] for r in runs]
        c = [r[3] for r in runs]
        print(f"  {name:22} {min(s):8.3f} s  (max {max(s):.3f})   CPU {min(c):.2f} .. {max(c):.2f} s")
    small = corpus == "small"
    ratio(corpus, "zip -6 loop", "window", 15 if small else 1.8)
    ratio(corpus, "zip -6 loop", "batch --jobs 2", 25 if small else 3.2)
    if not small:
        ratio(corpus, "pigz -p2 -6", "batch --jobs 2", 1.0)
    ratio(corpus, "window", "batch --jobs 1", 1.10 if small else None, at_most=True)
    ratio(corpus, "batch --jobs 1", "batch --jobs 2")
    ratio(corpus, "library, zlib only", "library, libdeflate")
    if small:
        extra = [(w - b) / small_rows * 1e3 for w, b in
                 zip(seconds(corpus, "window"), seconds(corpus, "batch --jobs 1"))]
        print(f"  window's own cost per row over --jobs 1: {min(extra):.3f} .. {max(extra):.3f} ms")
    zip_bytes = rows[corpus]["zip -6 loop"][0][1]
    for name in ("window", "batch --jobs 1", "library, zlib only"):
        mine = rows[corpus][name][0][1]
        print(f"  archive bytes {name} / zip -6: {mine / zip_bytes:.4f}  ({mine} / {zip_bytes})")

print("== peak resident memory, 4 files of 64 MiB and one of 1 GiB")
for name, jobs in (("window", 1), ("batch --jobs 1", 1), ("batch --jobs 2", 2)):
    runs = rows["memory"][name]
    peaks = [r[2] / 1024 for r in runs]
    limit = jobs * 2 * cap_mib + 60
    verdict = "met" if max(peaks) < limit else "MISSED"
    print(f"  {name:16} {min(peaks):7.1f} .. {max(peaks):7.1f} MiB  "
          f"(under {limit} MiB: {verdict}); {min(r[0] for r in runs):.2f} .. "
          f"{max(r[0] for r in runs):.2f} s")
PY
