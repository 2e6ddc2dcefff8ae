#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Archive sizes and times at levels 6, 9 and 12 against 7-Zip's `a -tzip -mx9`, in the same run,
# one archive per file, on files of this system (/usr/include, /usr/share/doc) and on generated
# text. Prints one table: set, program, total bytes in, total archive bytes, their ratio to
# 7-Zip's, the bytes of the entries' compressed data alone (the archives less their headers,
# names and extra fields) and their ratio to 7-Zip's, wall and processor seconds.
# usage: bench/levels.sh [BUILD_DIR] [FILES_PER_SET]
# Needs python3 and GNU time (/usr/bin/time); 7zz (Debian's 7zip) when it is installed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
count=${2:-400}
batch=$build/bin/parcelwright-batch
for tool in python3 /usr/bin/time "$batch"; do
  command -v "$tool" > /dev/null || { echo "levels.sh: $tool is missing" >&2; exit 2; }
done
seven=$(command -v 7zz || true)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"

# Each set is copied flat under names of its own, so that no two files make one archive.
take() {
  local set=$1 from=$2 n=0
  mkdir -p "$work/in/$set"
  while IFS= read -r -d '' file; do
    cp -- "$file" "$work/in/$set/$n.$(basename -- "$file")"
    n=$((n + 1))
  done < <(find "$from" -type f -size +0 -readable -print0 2> /dev/null | sort -z | head -z -n "$count")
}
take include /usr/include
take doc /usr/share/doc
mkdir -p "$work/in/text"
python3 - "$work/in/text" "$count" << 'PY'
import random, sys
folder, count = sys.argv[1], min(int(sys.argv[2]), 100)
rng = random.Random(1)
words = ["".join(rng.choice("etaoinshrdlucmfwypvbgkqjxz") for _ in range(rng.randint(2, 9)))
         for _ in range(5000)]
for n in range(count):
    lines = (" ".join(rng.choice(words) for _ in range(rng.randint(4, 14)))
             for _ in range(rng.randint(200, 4000)))
    with open(f"{folder}/{n}.txt", "w") as out:
        out.write("\n".join(lines) + "\n")
PY

sum() { find "$1" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }
# The compressed data of every entry of the archives in a folder, as Python's zipfile counts it.
data() {
  python3 -c 'import pathlib, sys, zipfile
print(sum(e.compress_size for p in pathlib.Path(sys.argv[1]).iterdir()
          for e in zipfile.ZipFile(p).infolist()))' "$1"
}
quotient() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", a / b }'; }
# Seconds as "wall user+system", from GNU time's output file.
timed() {
  local file=$1
  shift
  /usr/bin/time -f '%e %U %S' -o "$file" "$@" > /dev/null
}

printf '%-8s %-10s %12s %12s %8s %12s %8s %8s %8s\n' set program bytes-in zipped vs-7zz data \
  vs-7zz wall-s cpu-s
for set in include doc text; do
  in=$work/in/$set
  bytesIn=$(sum "$in")
  declare -A size=() took=() packed=()
  if [ -n "$seven" ]; then
    mkdir -p "$work/out/$set/7zz"
    timed "$work/t" bash -c 'for f in "$1"/*; do "$2" a -tzip -mx9 -bd -bso0 -bsp0 \
      "$3/$(basename "$f").zip" "$f" || exit 1; done' _ "$in" "$seven" "$work/out/$set/7zz"
    size[7zz]=$(sum "$work/out/$set/7zz")
    packed[7zz]=$(data "$work/out/$set/7zz")
    took[7zz]=$(cat "$work/t")
  fi
  for level in 6 9 12; do
    out=$work/out/$set/l$level
    mkdir -p "$out"
    # --junk-paths: the file's own name, as 7-Zip stores a file named by its absolute path.
    timed "$work/t" bash -c 'find "$1" -type f -print0 |
      "$2" -q -0 -j1 --junk-paths -l "$3" -o "$4" -' \
      _ "$in" "$batch" "$level" "$out"
    size[l$level]=$(sum "$out")
    packed[l$level]=$(data "$out")
    took[l$level]=$(cat "$work/t")
  done
  for program in l6 l9 l12 7zz; do
    [ -n "${size[$program]:-}" ] || continue
    read -r wall user system <<< "${took[$program]}"
    ratio=- dataRatio=-
    if [ -n "${size[7zz]:-}" ]; then
      ratio=$(quotient "${size[$program]}" "${size[7zz]}")
      dataRatio=$(quotient "${packed[$program]}" "${packed[7zz]}")
    fi
    name=$program
    [ "$program" = 7zz ] && name="7zz -mx9" || name="level ${program#l}"
    printf '%-8s %-10s %12s %12s %8s %12s %8s %8s %8s\n' "$set" "$name" "$bytesIn" \
      "${size[$program]}" "$ratio" "${packed[$program]}" "$dataRatio" "$wall" \
      "$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }')"
  done
  unset size took packed
done
