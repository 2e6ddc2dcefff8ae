#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# --watch under a steady writer: the corpus's 5,000 small files and its 4 large ones dropped
# into a spool one after the other (each written under a temporary name, then renamed in, as
# a download or a copy tool does), at RATE files a second, the large ones spread among them.
#   latency: from a file's rename into the spool to the end of its row in --log (its archive
#            standing), median and worst; the target is the settle time + 0.5 s.
#   throughput: the same files standing in a spool when the watcher starts (it scans them at
#            start) against a plain run over a copy of them; the target is >= 0.8x.
# usage: bench/watch.sh BUILD [CORPUS_DIR] [RATE] [SETTLE]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?build folder}
corpus=${2:-/tmp/pw-corpus}
rate=${3:-200}
settle=${4:-2}
program=$build/bin/parcelwright-batch
[ -x "$program" ] || { echo "no $program" >&2; exit 2; }
python3 "$here/make_corpus.py" "$corpus" >/dev/null
work=$(mktemp -d)
trap 'kill "$watcher" 2>/dev/null || true; rm -rf "$work"' EXIT
watcher=

# The corpus flat, with the large files spread evenly among the small ones.
python3 - "$corpus" "$work/files.txt" <<'PY'
import os, sys
corpus, listing = sys.argv[1:]
small = sorted(os.path.join(d, n) for d, _, ns in os.walk(os.path.join(corpus, 'small')) for n in ns
               if not n.startswith('.'))
large = sorted(os.path.join(corpus, 'large', n) for n in os.listdir(os.path.join(corpus, 'large')))
order = list(small)
for i, path in enumerate(large):
    order.insert((i + 1) * len(order) // (len(large) + 1), path)
open(listing, 'w').write('\n'.join(order) + '\n')
PY
total=$(wc -l < "$work/files.txt")

mkdir -p "$work/spool" "$work/out"
"$program" --watch -q --settle "$settle" --log "$work/watch.log" -o "$work/out" "$work/spool" &
watcher=$!
python3 - "$work" "$rate" "$total" <<'PY'
import json, os, shutil, statistics, sys, time, datetime
work, rate, total = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
spool = os.path.join(work, 'spool')
log = os.path.join(work, 'watch.log')
while not os.path.exists(log):
    time.sleep(0.05)
closed = {}
start = time.monotonic()
for i, source in enumerate(open(os.path.join(work, 'files.txt')).read().split()):
    # Steady: the i-th file goes at i / rate seconds.
    wait = start + i / rate - time.monotonic()
    if wait > 0:
        time.sleep(wait)
    name = '%05d-%s' % (i, os.path.basename(source))
    part = os.path.join(spool, name + '.part')
    shutil.copyfile(source, part)
    os.rename(part, os.path.join(spool, name))
    closed[os.path.join(spool, name)] = time.time()
deadline = time.monotonic() + 600
rows = []
while time.monotonic() < deadline:
    rows = [json.loads(l) for l in open(log)] if os.path.exists(log) else []
    if len(rows) >= total:
        break
    time.sleep(0.5)
latency = []
for row in rows:
    ended = datetime.datetime.fromisoformat(row['time'].replace('Z', '+00:00')).timestamp()
    latency.append(ended - closed[row['source']])
latency.sort()
print('files: %d dropped at %g/s, %d archived, %d failed' % (
    total, rate, len(rows), sum(r['status'] != 'written' for r in rows)))
print('latency (close to archive): median %.2f s, 95%% %.2f s, worst %.2f s' % (
    statistics.median(latency), latency[int(len(latency) * 0.95)], latency[-1]))
PY
kill -TERM "$watcher"; wait "$watcher" || true
watcher=

# Throughput: the same files waiting in a spool, the watcher against a plain run.
rm -rf "$work/out" && mkdir "$work/out"
mkdir -p "$work/plain" "$work/outplain"
cp -a "$work/spool/." "$work/plain/"
sync
start=$(date +%s.%N)
"$program" -q -o "$work/outplain" "$work/plain"
plain=$(echo "$(date +%s.%N) - $start" | bc -l)
rm -f "$work/watch.log"
start=$(date +%s.%N)
"$program" --watch -q --settle "$settle" --log "$work/watch.log" -o "$work/out" "$work/spool" &
watcher=$!
while [ "$(cat "$work/watch.log" 2>/dev/null | wc -l)" -lt "$total" ]; do sleep 0.2; done
watched=$(echo "$(date +%s.%N) - $start" | bc -l)
kill -TERM "$watcher"; wait "$watcher" || true
watcher=
printf 'throughput: plain run %.1f s, watcher %.1f s (settle %s s included): %.2fx, %.2fx without the settle time\n' \
  "$plain" "$watched" "$settle" "$(echo "$plain / $watched" | bc -l)" \
  "$(echo "$plain / ($watched - $settle)" | bc -l)"
