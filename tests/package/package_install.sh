#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into temporary prefixes as a new user would, then checks
# the layout, the desktop files against their validators, the manual pages and
# the completion, and the installed programs at work: from a moved prefix, the
# window finds its resources and lists the paths on its command line (under
# Xvfb, driven with xdotool), and the file managers' action zips.
# usage: package_install.sh BUILD_DIR APP_ID
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
app_id=${2:?application id}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/package_checks.sh"
work=$(mktemp -d)
xvfb_pid='' app_pid=''
cleanup() {
  local status=$?
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT

# A prefix with a blank and parentheses, so that the desktop files' quoting
# is tried too.
prefix="$work/pre fix (1)"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }

expected=(
  bin/parcelwright bin/parcelwright-batch
  share/parcelwright/HAND-M.CUR share/parcelwright/drag.ico
  libexec/parcelwright/zip-each-file
  "share/applications/$app_id.desktop" "share/metainfo/$app_id.metainfo.xml"
  share/icons/hicolor/scalable/apps/parcelwright.svg
  share/man/man1/parcelwright.1.gz share/man/man1/parcelwright-batch.1.gz
  share/bash-completion/completions/parcelwright-batch
  share/kio/servicemenus/parcelwright-zip-each.desktop
  share/nemo/actions/parcelwright-zip-each.nemo_action
  share/doc/parcelwright/copyright share/doc/parcelwright/changelog.gz
  "lib/systemd/system/parcelwright-watch@.service" "lib/systemd/user/parcelwright-watch@.service"
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("share/icons/hicolor/${size}x${size}/apps/parcelwright.png")
done
for sample in "$build/bin/Samples/"*; do
  expected+=("share/parcelwright/Samples/$(basename "$sample")")
done
for file in "${expected[@]}"; do
  [ -f "$prefix/$file" ] || fail "not installed: $file"
done
for program in bin/parcelwright bin/parcelwright-batch libexec/parcelwright/zip-each-file \
               share/kio/servicemenus/parcelwright-zip-each.desktop; do
  [ -x "$prefix/$program" ] || fail "not executable: $program"
done
installed=$(cd "$prefix" && find . -type f | wc -l)
[ "$installed" -eq ${#expected[@]} ] || fail "installed $installed files, expected ${#expected[@]}: $(cd "$prefix" && find . -type f)"

# DESTDIR stages the same tree under another root; the files name the prefix.
DESTDIR="$work/stage" cmake --install "$build" --prefix /opt/pw >/dev/null
[ -x "$work/stage/opt/pw/bin/parcelwright" ] || fail "DESTDIR: no program under the staging root"
[ "$(ls "$work/stage")" = opt ] || fail "DESTDIR: files outside the prefix: $(ls "$work/stage")"
grep -qxF 'Exec="/opt/pw/bin/parcelwright" %F' "$work/stage/opt/pw/share/applications/$app_id.desktop" \
  || fail "DESTDIR: the desktop entry does not start /opt/pw/bin/parcelwright"

entry="$prefix/share/applications/$app_id.desktop"
desktop-file-validate "$entry" || fail "desktop-file-validate rejects $entry"
appstreamcli validate --no-net "$prefix/share/metainfo/$app_id.metainfo.xml" >"$work/appstream.log" \
  || { cat "$work/appstream.log"; fail "appstreamcli rejects the metainfo"; }
grep -qxF "Exec=\"$prefix/bin/parcelwright\" %F" "$entry" || fail "the entry's Exec: $(grep ^Exec "$entry")"
grep -qF "\"$prefix/libexec/parcelwright/zip-each-file\" %F" \
  "$prefix/share/kio/servicemenus/parcelwright-zip-each.desktop" "$prefix/share/nemo/actions/parcelwright-zip-each.nemo_action" \
  || fail "the file-manager actions do not run the installed script"

# Every theme icon is a PNG of its folder's size; the SVG is an SVG.
python3 - "$prefix/share/icons/hicolor" <<'PY' || fail "theme icons"
import pathlib, struct, sys, xml.etree.ElementTree as ET
theme = pathlib.Path(sys.argv[1])
for png in theme.glob("*x*/apps/parcelwright.png"):
    data = png.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", png
    width, height = struct.unpack(">II", data[16:24])
    assert f"{width}x{height}" == png.parts[-3], (png, width, height)
svg = ET.parse(theme / "scalable/apps/parcelwright.svg").getroot()
assert svg.tag == "{http://www.w3.org/2000/svg}svg", svg.tag
PY

for page in parcelwright parcelwright-batch; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$prefix/share/man/man1/$page.1.gz" 2>&1 >"$work/$page.txt")
  [ -z "$warnings" ] || fail "man $page: $warnings"
  grep -q "^NAME" "$work/$page.txt" && grep -qE "^ *$page +- " "$work/$page.txt" || fail "man $page has no NAME line"
done

# The completion offers options, levels and folders, and needs nothing else.
mkdir -p "$work/complete/out dir"
completions=$(cd "$work/complete" && bash --norc --noprofile -c '
  . "$1"
  ask() { COMP_WORDS=(parcelwright-batch "$@"); COMP_CWORD=$#; _parcelwright_batch; echo "${COMPREPLY[*]}"; }
  ask --le; ask -l 7; ask -o out; ask -- --le' _ "$prefix/share/bash-completion/completions/parcelwright-batch")
[ "$completions" = $'--level\n7\nout dir\n' ] || [ "$completions" = $'--level\n7\nout dir' ] \
  || fail "completion gave: $completions"

# A moved prefix still finds its data folder and its batch program.
mv "$prefix" "$work/moved"
prefix=$work/moved
"$prefix/bin/parcelwright-batch" --version | grep -q '^parcelwright-batch ' || fail "parcelwright-batch --version"
# Asked for its version, the window program needs no display.
for option in --version -V -v; do
  (unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM; "$prefix/bin/parcelwright" $option) | grep -q '^Parcelwright ' \
    || fail "parcelwright $option without a display"
done
[ "$("$prefix/bin/parcelwright" -V)" = "Parcelwright $("$prefix/bin/parcelwright-batch" -V | cut -d' ' -f2)" ] \
  || fail "the two programs tell different versions"
# Without a display the window says so and ends with status 1, not an abort;
# with a display that does not answer, the same.
for display in "" ":9999"; do
  status=0
  (unset WAYLAND_DISPLAY QT_QPA_PLATFORM; DISPLAY=$display exec "$prefix/bin/parcelwright" "$work") \
    >"$work/nodisplay.log" 2>&1 || status=$?
  [ $status -eq 1 ] || fail "without a display (DISPLAY=$display) parcelwright exited $status: $(cat "$work/nodisplay.log")"
  grep -q 'parcelwright-batch zips without one' "$work/nodisplay.log" \
    || fail "without a display (DISPLAY=$display): $(cat "$work/nodisplay.log")"
  ! grep -q 'Reinstalling the application' "$work/nodisplay.log" || fail "Qt's advice to reinstall was shown"
done
check_window_finds_resources "$prefix" "$work"
check_zip_each "$prefix" "$work"

# The window lists the paths of its command line as a drop would (a relative
# file, one named with bytes that are not UTF-8; a folder's tree without its
# "~" file), and Start Zipping zips them.
data=$work/cmdline out=$work/cmdline-out
mkdir -p "$data/folder/sub" "$out" "$work/config-x" "$work/runtime"
chmod 700 "$work/runtime"
echo one >"$data/one.txt"
latin1=$(printf 'caf\351')
echo "$latin1" >"$data/$latin1.txt"
echo two >"$data/folder/two.txt"
echo three >"$data/folder/sub/three.txt"
echo skipped >"$data/folder/~skipped.txt"
printf '[Parcelwright]\nText1=%s/\n' "$out" >"$work/config-x/Corvanta.ini"

exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 20 -u "$fd" number || fail "Xvfb did not start"
xdpyinfo -display ":$number" >/dev/null || fail "Xvfb :$number does not answer"
(cd "$data" && unset QT_QPA_PLATFORM && DISPLAY=:$number XDG_CONFIG_HOME=$work/config-x \
   XDG_RUNTIME_DIR=$work/runtime exec "$prefix/bin/parcelwright" one.txt "$latin1.txt" folder) \
  >"$work/app.log" 2>&1 &
app_pid=$!
export DISPLAY=:$number
windows() { xdotool search --onlyvisible --name '^Parcelwright$' 2>/dev/null || true; }
for _ in $(seq 100); do [ -n "$(windows)" ] && break; sleep 0.1; done
main=$(windows | head -n 1)
x_alive() { xdpyinfo -display ":$number" >/dev/null 2>&1 || fail "Xvfb :$number stopped answering under the test"; }
[ -n "$main" ] || { cat "$work/app.log"; x_alive; fail "no window titled Parcelwright"; }
eval "$(xdotool getwindowgeometry --shell "$main")"
# The walk of "folder" runs from the event loop just after the window shows, and Start Zipping
# does nothing until it is over: pressed again until the run's message shows, however long a
# busy machine makes the walk.
for _ in $(seq 30); do
  xdotool mousemove --sync $((X + 268)) $((Y + 323)) click 1
  for _ in $(seq 20); do [ "$(windows | wc -l)" -ge 2 ] && break 2; sleep 0.1; done
done
[ "$(windows | wc -l)" -ge 2 ] || { cat "$work/app.log"; x_alive; fail "Start Zipping showed no message"; }
for name in one two three "$latin1"; do
  unzip -tqq "$out/$name.ZIP" >/dev/null 2>&1 || { cat "$work/app.log"; fail "no good archive $name.ZIP: $(ls "$out")"; }
  [ "$(unzip -p "$out/$name.ZIP")" = "$name" ] || fail "$name.ZIP holds something else"
done
[ "$(ls "$out" | wc -l)" -eq 4 ] || fail "expected one, two, three and caf\\351 .ZIP only: $(ls "$out")"
echo "package install: every check passed"
