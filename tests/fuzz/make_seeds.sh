#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Writes the seed corpora (corpus/*/seed-*) from real inputs: a run of parcelwright-batch with a
# report and a killed run's journal, lists as find prints them, settings files the store wrote,
# archives written by the program and by zip. Regression inputs (regress-*) are kept by hand.
# Usage: tests/fuzz/make_seeds.sh BUILD_DIR   (a build with the tests: scripts/test.sh makes one)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${1:?build folder}" && pwd)/bin
batch=$bin/parcelwright-batch
corpus=$here/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config

# Each seed is written under its own name, replacing only itself; the regression inputs stay.
for target in lists options report journal settings names archive; do
  mkdir -p "$corpus/$target"
done

cd "$work"
mkdir -p data/sub data/deep/er out spool
printf 'report text\n%.0s' {1..50} > data/report.doc
printf 'a,b,c\n1,2,3\n' > data/table.csv
: > data/empty
head -c 3000 /dev/urandom > data/noise.bin
printf 'x' > data/sub/report.txt
printf 'deeper\n' > data/deep/er/.config.json
printf 'readme\n' > data/README
printf 'tilde\n' > 'data/~$owner.doc'
printf 'odd\n' > "data/$(printf 'odd\rname.txt')"
printf 'bad\n' > "data/$(printf 'bad\xe9.txt')"
# Enough work for the killed run to flush its journal at least once before the kill.
seq 1 600000 > spool/f1.txt
for i in $(seq 2 40); do cp spool/f1.txt "spool/f$i.txt"; done

# Lists as find and people write them.
find "$work/data" -type f -print0 > "$corpus/lists/seed-find-print0"
find "$work/data" -type f > "$corpus/lists/seed-find-lines"
printf 'data/report.doc\n./data/table.csv\n../x\n\n/abs/path.txt\n' > "$corpus/lists/seed-relative"
printf 'a.txt\r\nb.txt\r\n' > "$corpus/lists/seed-crlf"

# A real run's report: written, replaced, skipped rows, folders below the output, moves.
"$batch" -q -j 2 --keep-tree --report "$work/run.json" -o "$work/out" "$work/data" || true
cp run.json "$corpus/report/seed-keep-tree-run.json"
rm -rf out/*
cp -r data data2
"$batch" -q --move --report "$work/move.json" -o "$work/out" "$work/data2" "$work/data2/table.csv" || true
cp move.json "$corpus/report/seed-move-run.json"
"$batch" -q --shard 1/2 --report "$work/shard.json" -o "$work/out" "$work/data" || true
cp shard.json "$corpus/report/seed-shard-run.json"

# A killed run leaves its journal: a line naming the run, then one per row as it ended.
lines() { [ -f killed.json.journal ] && wc -l < killed.json.journal || echo 0; }
("$batch" -q -j 1 -l 9 --report "$work/killed.json" -o "$work/out" "$work/spool" &
 pid=$!
 while [ "$(lines)" -lt 3 ] && kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
 kill -9 "$pid" 2>/dev/null || true
 wait "$pid" 2>/dev/null || true)
if [ "$(lines)" -ge 3 ]; then
  head -c 4000 killed.json.journal > "$corpus/journal/seed-killed-run"
  cp killed.json "$corpus/report/seed-killed-run.json"
else
  echo "the run ended before its journal could be caught: no journal seed" >&2
  exit 1
fi

# Command lines: the README's examples, NUL-separated as the target reads them.
i=0
while IFS= read -r line; do
  i=$((i + 1))
  eval "set -- $line"
  printf '%s\0' "$@" | head -c -1 > "$corpus/options/seed-$i"
done <<'EOF'
-o ~/zipped ~/reports
--ext doc -o /srv/out /srv/incoming
-0 -o /srv/out -
-n -o /srv/out /data
-j 8 -l 9 --report run.json -o /srv/out /data
--retry run.json --report run.json
-q -o /srv/out --shard 1/4 /data
--verify -o /srv/out /data
--move -o /srv/out /data/spool
--keep-tree -o /srv/out /data
--update -o /srv/out /data
-nqj4 --level=0 --output=/o -- -file
--help
-V
EOF

# Settings files the store wrote.
helper=$bin/tst_settingsstore_helper
"$helper" "$work/s1.ini" "write:Text1=/srv/out/" "write:Extension=txt" "write:LastFolder=/home/u" >/dev/null
cp s1.ini "$corpus/settings/seed-written"
"$helper" "$work/s2.ini" "write:Snapshot=$(printf 'a\x01\x02\x7f;%s' "$(printf '\xc3\xa9')")" \
  "write:LastFolderDot=/home/u/." >/dev/null
cp s2.ini "$corpus/settings/seed-snapshot"
printf '[General]\nother=1\n[Parcelwright]\nText1=/x\n' > "$corpus/settings/seed-two-sections"

# Names as the walk meets them.
printf 'report.doc' > "$corpus/names/seed-plain"
printf '.config.json' > "$corpus/names/seed-dot-file"
printf 'README\0txt' > "$corpus/names/seed-no-dot"
printf 'a.b.c\0c' > "$corpus/names/seed-two-dots"
printf '/data/sub/r\xc3\xa9sum\xc3\xa9 \xe2\x98\x82.txt\0txt' > "$corpus/names/seed-non-ascii"
printf 'odd\rname.txt\0odd\nname.txt' > "$corpus/names/seed-controls"
printf 'bad\xe9.txt\0bad\xe8.txt' > "$corpus/names/seed-not-utf8"

# Archives written by the program and by zip.
rm -rf out/* && mkdir -p zipped
"$batch" -q -o "$work/zipped" "$work/data/report.doc" "$work/data/empty" "$work/data/noise.bin" \
  "$work/data/table.csv" || true
"$batch" -q -l 0 -o "$work/out" "$work/data/table.csv"
cp zipped/report.ZIP "$corpus/archive/seed-ours-deflated"
cp zipped/empty.ZIP "$corpus/archive/seed-ours-empty-file"
cp zipped/noise.ZIP "$corpus/archive/seed-ours-stored"
cp out/table.ZIP "$corpus/archive/seed-ours-level-0"
(cd data && zip -q "$work/z1.zip" table.csv README sub/report.txt && zip -q -fz "$work/z2.zip" table.csv)
(cd data && printf 'piped\n' | zip -q - - > "$work/z3.zip")
cp z1.zip "$corpus/archive/seed-zip-three-entries"
cp z2.zip "$corpus/archive/seed-zip-zip64"
cp z3.zip "$corpus/archive/seed-zip-from-a-pipe"
echo "seeds written to $corpus"
