#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Drives the real program under Xvfb as a user would, with the mouse and the
# keyboard only, then checks what it wrote.
# usage: e2e_window.sh PROGRAM_FOLDER
set -euo pipefail
bin=$(cd "${1:?program folder}" && pwd)
work=$(mktemp -d)
shot=${PW_E2E_SCREENSHOT:-$PWD/e2e-failure.png}
xvfb_pid= app_pid=

cleanup() {
  local status=$?
  if [ $status -ne 0 ] && [ -n "${DISPLAY:-}" ]; then
    import -display "$DISPLAY" -window root "$shot" 2>/dev/null && echo "screenshot: $shot"
  fi
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# A display of our own; Xvfb picks a free number and tells it.
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 20 -u "$fd" number || fail "Xvfb did not start"
export DISPLAY=:$number
unset QT_QPA_PLATFORM
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

data=$work/data out=$work/out
mkdir -p "$data/sub" "$out"
echo "first letter" > "$data/letter.txt"
echo "second note" > "$data/notes.txt"
echo "not a text file" > "$data/table.csv"
echo "deeper" > "$data/sub/deep.txt"

"$bin/parcelwright" >"$work/app.log" 2>&1 &
app_pid=$!

wait_window() { # TITLE -> window id (the newest match)
  local id=
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | tail -n 1) && [ -n "$id" ] && { echo "$id"; return; }
    sleep 0.1
  done
  fail "no window titled '$1'"
}
count_windows() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | wc -l; }

main=$(wait_window Parcelwright)
eval "$(xdotool getwindowgeometry --shell "$main")"
wx=$X wy=$Y
click() { # X Y inside the main window's client area
  xdotool mousemove --sync $((wx + $1)) $((wy + $2)) click 1
  sleep 0.3
}
keys() { xdotool key --delay 60 "$@"; sleep 0.3; }
type_text() { xdotool type --delay 20 "$1"; sleep 0.2; }

# The output folder, typed into its field.
click 230 279
keys ctrl+a
type_text "$out/"

# Add All Files In Folder: answer "txt", then type the folder into the picker.
click 400 197
# The main window has the same title: wait for a second one, as a busy machine may be slow to show it.
for _ in $(seq 300); do [ "$(count_windows Parcelwright)" -ge 2 ] && break; sleep 0.1; done
[ "$(count_windows Parcelwright)" -ge 2 ] || fail "the extension prompt did not open"
keys ctrl+a
type_text "txt"
keys Return
picker=$(wait_window "Please select folder:")
xdotool windowfocus --sync "$picker" 2>/dev/null || true
keys ctrl+a
type_text "$data"
keys Return
sleep 0.5
if xdotool search --onlyvisible --name "^Please select folder:\$" >/dev/null 2>&1; then
  keys Return # the chooser went into the folder first; now choose it
fi

# Load the samples and decline to open their folder. The button does nothing while the walk
# still runs, however long a busy machine makes it: pressed again until the question shows.
press_until_message() { # X Y WHAT
  for _ in $(seq 30); do
    click "$1" "$2"
    for _ in $(seq 20); do [ "$(count_windows Parcelwright)" -ge 2 ] && return; sleep 0.1; done
  done
  fail "$3"
}
press_until_message 400 231 "the samples question did not appear"
keys Escape
sleep 0.5

# Remove the first entry: click it, press Delete.
click 60 38
keys Delete

# Start Zipping, then close "Done.".
click 268 323
for _ in $(seq 300); do [ "$(count_windows Parcelwright)" -ge 2 ] && break; sleep 0.1; done
[ "$(count_windows Parcelwright)" -ge 2 ] || fail "no message after Start Zipping"
keys Return
sleep 0.5

# What the list held: the folder's txt files (top level in listing order,
# then sub/), then every sample; the first of them was removed.
mapfile -t expected < <(cd "$data" && find . -maxdepth 1 -name '*.txt' -printf '%f\n' | sort
                        echo deep.txt; ls -1 "$bin/Samples")
removed_one=0

archives=$(cd "$out" && ls)
echo "archives written:"; echo "$archives" | sed 's/^/  /'
count=$(echo "$archives" | grep -c . || true)
[ "$count" -eq $((${#expected[@]} - 1)) ] || fail "expected $((${#expected[@]} - 1)) archives, found $count"
for name in "${expected[@]}"; do
  zipname="${name%.*}.ZIP"
  if [ ! -f "$out/$zipname" ]; then
    removed_one=$((removed_one + 1))
    continue
  fi
  unzip -tqq "$out/$zipname" >/dev/null || fail "unzip -t rejects $zipname"
  unzip -Z1 "$out/$zipname" | grep -q "/${name}\$" || fail "$zipname does not hold $name"
done
[ "$removed_one" -eq 1 ] || fail "$removed_one listed files have no archive, expected exactly 1"
echo "e2e: every check passed"
