#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs one fuzz target under libFuzzer with ASan and UBSan, in build-fuzz/ (clang).
# Usage: scripts/fuzz.sh TARGET [SECONDS] [libFuzzer options...]
#   TARGET: lists options report journal settings names archive; SECONDS: 600 unless given.
# New inputs go to build-fuzz/corpus/TARGET; the seeds in tests/fuzz/corpus/TARGET are only read.
# A finding is saved as build-fuzz/findings/TARGET-crash-* (or leak-, timeout-, oom-) and the
# status is not 0.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?"usage: scripts/fuzz.sh TARGET [SECONDS] [libFuzzer options...]"}
seconds=${2:-600}
shift
[ $# -gt 0 ] && shift
if [ ! -f "$here/tests/fuzz/fuzz_$target.cpp" ]; then
  echo "fuzz.sh: no target \"$target\"; there are:" \
    $(cd "$here/tests/fuzz" && ls fuzz_*.cpp | sed 's/^fuzz_//; s/\.cpp$//') >&2
  exit 2
fi

build=$here/build-fuzz
CC=clang-14 CXX=clang++-14 "$here/scripts/setup.sh" "$build" -DPW_FUZZ=ON -DPW_BUILD_WINDOW=OFF

mkdir -p "$build/corpus/$target" "$build/findings"
# The settings target writes and syncs a store per input: on a memory file system that costs
# nothing, so the time goes to the parsing.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  TMPDIR=$(mktemp -d -p /dev/shm pw-fuzz.XXXXXXXX)
  export TMPDIR
  trap 'rm -rf "$TMPDIR"' EXIT
fi
dict=()
[ -f "$here/tests/fuzz/dict/$target.dict" ] && dict=(-dict="$here/tests/fuzz/dict/$target.dict")
status=0
"$build/bin/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
  -rss_limit_mb=2048 -artifact_prefix="$build/findings/$target-" "${dict[@]}" "$@" \
  "$build/corpus/$target" "$here/tests/fuzz/corpus/$target" || status=$?
if [ $status -ne 0 ]; then
  echo "fuzz.sh: $target found something; the input is in $build/findings/ (newest $target-*)." >&2
  echo "  Replay it: $build/bin/fuzz_$target FILE" >&2
  echo "  Once fixed, keep it: tests/fuzz/corpus/$target/regress-WHAT" >&2
fi
exit $status
