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

# Every path below a folder with its inode, size, time and content, so that a
# file a run replaced, changed or removed shows.
tree_state() {
  (cd "$1" && find . -printf '%p %y %i %s %T@ %l\n' | sort
   find . -type f -print0 | sort -z | xargs -0 -r sha256sum)
}

# Each archive holds one entry, the file's own name, read by Python's zipfile.
# usage: check_entries ARCHIVE=ENTRY...
check_entries() {
  python3 - "$@" <<'PY' || fail "archive entries"
import sys, zipfile
for pair in sys.argv[1:]:
    archive, _, entry = pair.partition("=")
    with zipfile.ZipFile(archive) as z:
        assert z.testzip() is None, archive
        names = z.namelist()
    assert names == [entry], f"{archive} holds {names}, expected [{entry!r}]"
PY
}

# The file managers' action, run through a link as a file manager runs it:
# awkward names, relative and absolute, files and a folder; each archive
# beside its file, holding the file's own name; run again, it writes and
# replaces nothing; a .ZIP of the user's stays as it was; the notification
# counts exactly and its body is escaped for markup; a true exit status.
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
  zip_each() { # the action on the selection below, from "two words"
    (cd "$data/two words" && NOTIFY_LOG=$work/notify.log PATH=$fake:$PATH "$work/Zip each file separately" \
       "it's \"quoted\".txt" "$data/-dash.txt" "$data/two words/new
line.txt" "$data/-folder") 2>"$work/stderr.log"
  }
  status=0
  zip_each || status=$?
  [ $status -eq 0 ] || fail "zip-each-file exited $status: $(cat "$work/stderr.log")"
  check_entries "$data/two words/it's \"quoted\".ZIP=it's \"quoted\".txt" "$data/-dash.ZIP=-dash.txt" \
    "$data/two words/new
line.ZIP=new
line.txt" "$data/-folder/sub/deep.ZIP=deep.txt"
  [ "$(find "$data" -name '*.ZIP' -printf x | wc -c)" -eq 4 ] || fail "zip-each-file wrote other archives too"
  grep -q '^Zip each file separately$' "$work/notify.log" || fail "no notification: $(cat "$work/notify.log" 2>&1)"
  grep -qxF '4 archives written, 0 failed, 0 skipped, 0 already there.' "$work/notify.log" \
    || fail "the notification misses the count: $(cat "$work/notify.log")"
  grep -q 'normal' "$work/notify.log" || fail "a success was not told as one: $(cat "$work/notify.log")"

  # The same selection again writes nothing and replaces nothing; the .ZIP of
  # the folder's first run is no source.
  local before
  before=$(tree_state "$data")
  status=0
  zip_each || status=$?
  [ $status -eq 0 ] || fail "the second run exited $status: $(cat "$work/stderr.log")"
  [ "$(tree_state "$data")" = "$before" ] || fail "the second run changed the folder: $(diff <(echo "$before") <(tree_state "$data"))"
  grep -qxF '0 archives written, 0 failed, 0 skipped, 4 already there, 1 .ZIP file left alone.' "$work/notify.log" \
    || fail "the second run's count: $(cat "$work/notify.log")"

  # A .ZIP of the user's beside a selected file is left as it was, and the file
  # is zipped under its whole name instead.
  printf 'mine\n' >"$data/important.txt"
  printf 'other data, not an archive of important.txt\n' >"$data/important.ZIP"
  # (the folder itself gains a name, so its times are left out)
  before=$(tree_state "$data" | grep -v '^\. ')
  NOTIFY_LOG=$work/notify.log PATH=$fake:$PATH "$script" "$data/important.txt" 2>"$work/stderr.log" \
    || fail "zip-each-file on important.txt: $(cat "$work/stderr.log")"
  [ "$(tree_state "$data" | grep -v -e '^\. ' -e '/important\.txt\.ZIP')" = "$before" ] \
    || fail "the user's important.ZIP was touched"
  check_entries "$data/important.txt.ZIP=important.txt"
  grep -qxF '1 archive written, 0 failed, 0 skipped, 0 already there.' "$work/notify.log" \
    || fail "the count for important.txt: $(cat "$work/notify.log")"

  # A selected file that is gone fails its archive: told as a failure, status 1;
  # with no notify-send on PATH the message still reaches stderr.
  ln -s "$(command -v readlink)" "$tools/readlink"
  rm -f "$work/notify.log"
  status=0
  NOTIFY_LOG=$work/notify.log PATH=$tools "$script" "$data/gone.txt" 2>"$work/stderr.log" || status=$?
  [ $status -eq 1 ] || fail "a missing file gave exit status $status, expected 1"
  [ ! -e "$work/notify.log" ] || fail "notify-send ran though it is not on PATH"
  grep -q '0 archives written, 1 failed' "$work/stderr.log" || fail "the failure was not told: $(cat "$work/stderr.log")"

  # A failing name with markup's characters reaches the notification escaped,
  # and stderr as it is.
  status=0
  NOTIFY_LOG=$work/notify.log PATH=$fake:$PATH "$script" "$data/gone & <b>.txt" 2>"$work/stderr.log" \
    || status=$?
  [ $status -eq 1 ] || fail "a missing file gave exit status $status, expected 1"
  grep -q 'critical' "$work/notify.log" || fail "a failure was not told as critical: $(cat "$work/notify.log")"
  grep -qF 'gone &amp; &lt;b&gt;.txt' "$work/notify.log" \
    || fail "the notification's body is not escaped: $(cat "$work/notify.log")"
  ! grep -qF '<b>' "$work/notify.log" || fail "raw markup in the notification: $(cat "$work/notify.log")"
  grep -qF 'gone & <b>.txt' "$work/stderr.log" || fail "stderr names the file otherwise: $(cat "$work/stderr.log")"
  echo "zip-each-file: every check passed"
}
