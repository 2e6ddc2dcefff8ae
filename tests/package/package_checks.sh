# SPDX-License-Identifier: MIT
# Checks the install test and the package test share; sourced by both.
# Each takes the root of an installed tree and the prefix inside it.

fail() { echo "FAIL: $*" >&2; exit 1; }

# The first start records the list of sample files found in the
# installation folder (scrambled, so only its presence is read here); a
# program that missed its data folder finds no samples and records nothing.
# usage: check_window_finds_resources PREFIX_DIR WORK_DIR
check_window_finds_resources() {
  local prefix=$1 work=$2 config=$2/config-resources pid ini snapshot
  mkdir -p "$config"
  ini=$config/Corvanta.ini
  (cd / && XDG_CONFIG_HOME=$config QT_QPA_PLATFORM=offscreen exec "$prefix/bin/parcelwright") \
    >"$work/resources.log" 2>&1 &
  pid=$!
  # Text1 is the start-up handler's last step.
  for _ in $(seq 150); do
    grep -q '^Text1=' "$ini" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  grep -q '^Text1=' "$ini" 2>/dev/null || { cat "$work/resources.log" >&2; fail "the window did not start"; }
  snapshot=$(sed -n 's/^Snapshot=//p' "$ini")
  [ -n "$snapshot" ] && [ "$snapshot" != '""' ] || fail "the window found no samples under $prefix: $(cat "$ini")"
  echo "window: found its samples under $prefix/share/parcelwright"
}

# The file managers' action, run through a link: awkward names, relative and
# absolute, files and a folder, each archive beside its item; the result told
# through notify-send (a stand-in that records its arguments) or, without it,
# on stderr only; a true exit status.
# usage: check_zip_each PREFIX_DIR WORK_DIR
check_zip_each() {
  local prefix=$1 work=$2/zip-each script=$1/libexec/parcelwright/zip-each-file status
  local fake=$work/fake-bin tools=$work/tools data=$work/data
  mkdir -p "$fake" "$tools" "$data/two words" "$data/-folder/sub"
  cat >"$fake/notify-send" <<'FAKE'
#!/bin/sh
printf '%s\n' "$@" >"$NOTIFY_LOG"
FAKE
  chmod +x "$fake/notify-send"
  printf 'quote\n' >"$data/two words/it's \"quoted\".txt"
  printf 'dash\n' >"$data/-dash.txt"
  printf 'newline\n' >"$data/two words/new
line.txt"
  printf 'deep\n' >"$data/-folder/sub/deep.txt"

  # Run through a link, as a file manager's scripts folder would hold it.
  ln -s "$script" "$work/Zip each file separately"
  status=0
  (cd "$data/two words" && NOTIFY_LOG=$work/notify.log PATH=$fake:$PATH "$work/Zip each file separately" \
     "it's \"quoted\".txt" "$data/-dash.txt" "$data/two words/new
line.txt" "$data/-folder") 2>"$work/stderr.log" || status=$?
  [ $status -eq 0 ] || fail "zip-each-file exited $status: $(cat "$work/stderr.log")"
  for archive in "two words/it's \"quoted\".ZIP" "-dash.ZIP" "two words/new
line.ZIP" "deep.ZIP"; do
    [ -f "$data/$archive" ] || fail "zip-each-file wrote no $archive"
    unzip -tqq "$data/$archive" >/dev/null || fail "unzip -t rejects $archive"
  done
  [ "$(find "$data" -name '*.ZIP' -printf x | wc -c)" -eq 4 ] || fail "zip-each-file wrote other archives too"
  grep -q '^Zip each file separately$' "$work/notify.log" || fail "no notification: $(cat "$work/notify.log" 2>&1)"
  grep -q '2 archives written, 0 failed' "$work/notify.log" || fail "the notification misses the count: $(cat "$work/notify.log")"
  grep -q 'normal' "$work/notify.log" || fail "a success was not told as one: $(cat "$work/notify.log")"

  # A selected file that is gone fails its archive: told as a failure, status 1;
  # with no notify-send on PATH the message still reaches stderr.
  ln -s "$(command -v readlink)" "$tools/readlink"
  rm -f "$work/notify.log"
  status=0
  NOTIFY_LOG=$work/notify.log PATH=$tools "$script" "$data/gone.txt" 2>"$work/stderr.log" || status=$?
  [ $status -eq 1 ] || fail "a missing file gave exit status $status, expected 1"
  [ ! -e "$work/notify.log" ] || fail "notify-send ran though it is not on PATH"
  grep -q '0 archives written, 1 failed' "$work/stderr.log" || fail "the failure was not told: $(cat "$work/stderr.log")"
  NOTIFY_LOG=$work/notify.log PATH=$fake:$PATH "$script" "$data/gone.txt" 2>/dev/null || true
  grep -q 'critical' "$work/notify.log" || fail "a failure was not told as critical: $(cat "$work/notify.log")"
  echo "zip-each-file: every check passed"
}
