#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Takes the window's picture for the README: the sample files listed and zipped, under a display
# of its own, so the picture is what the program shows now.
# usage: screenshot.sh PROGRAM_FOLDER OUT.png
set -euo pipefail
bin=$(cd "${1:?program folder}" && pwd)
shot=${2:?picture to write}
# The list shows the files' paths, so they live under a name that is the same on every run,
# where no other run holds it; its digits keep their width in the font, should one be needed.
work=/tmp/parcelwright-tour
n=0
until mkdir -m 700 "$work" 2>/dev/null; do
  n=$((n + 1))
  [ $n -lt 1000 ] || { echo "screenshot: cannot make a folder in /tmp" >&2; exit 1; }
  work=$(printf '/tmp/parcelwright-tour-%03d' "$n")
done
xvfb_pid= app_pid=

cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "screenshot: $*" >&2; exit 1; }

exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 20 -u "$fd" number || fail "Xvfb did not start"
export DISPLAY=:$number
unset QT_QPA_PLATFORM
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# The samples, as a user's documents; the output folder as the window keeps it.
docs=$work/Documents out=$work/Zipped
mkdir -p "$docs" "$out"
cp "$bin"/Samples/* "$docs/"
printf '[Parcelwright]\nText1=%s/\n' "$out" > "$XDG_CONFIG_HOME/Corvanta.ini"

"$bin/parcelwright" "$docs"/* >"$work/app.log" 2>&1 &
app_pid=$!

windows() { xdotool search --onlyvisible --name '^Parcelwright$' 2>/dev/null || true; }
for _ in $(seq 200); do [ -n "$(windows)" ] && break; sleep 0.1; done
main=$(windows | head -n 1)
[ -n "$main" ] || fail "the window did not show"
eval "$(xdotool getwindowgeometry --shell "$main")"

# Start Zipping; the picture is taken with "Done." over the list, as a finished run shows it.
xdotool mousemove --sync $((X + 268)) $((Y + 323)) click 1
for _ in $(seq 300); do [ "$(windows | wc -l)" -ge 2 ] && break; sleep 0.1; done
[ "$(windows | wc -l)" -ge 2 ] || fail "no message after Start Zipping"
xdotool mousemove 0 0

count=$(find "$out" -name '*.ZIP' | wc -l)
[ "$count" -eq "$(find "$docs" -type f | wc -l)" ] || fail "$count archives written"
# Taken off the screen, box and all, once two pictures in a row agree (painting is done).
last=
for _ in $(seq 100); do
  import -display "$DISPLAY" -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$work/shot.png"
  now=$(md5sum < "$work/shot.png")
  [ "$now" = "$last" ] && break
  last=$now
  sleep 0.1
done
cp "$work/shot.png" "$shot"
echo "screenshot: $shot ($count archives zipped)"
