#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What the window promises a user, one row each: the real program under Xvfb,
# driven with the mouse and the keyboard, each row with a settings folder,
# files and archives of its own, every one of them hashed before and after.
# usage: e2e_window_promises.sh PROGRAM_FOLDER [ROW...]   (every row by default)
set -euo pipefail

all_rows=(link-output settings-untouched field-mid-run left-out-names one-box-and-stop
          no-drag-mid-run samples-moved startup-reaches-window)

bin=$(cd "${1:?usage: e2e_window_promises.sh PROGRAM_FOLDER [ROW...]}" && pwd)
shift
rows=("$@")
[ ${#rows[@]} -gt 0 ] || rows=("${all_rows[@]}")
for r in "${rows[@]}"; do
  case " ${all_rows[*]} " in
    *" $r "*) ;;
    *) echo "unknown row '$r'; rows: ${all_rows[*]}" >&2; exit 2 ;;
  esac
done

shot=${PW_E2E_SCREENSHOT:-$PWD/e2e-promises-failure.png}
root=$(mktemp -d)
# A row that runs the program as another user must reach its own folder.
chmod 711 "$root"
xvfb_pid=''
nobody=65534
# Long enough a run to act in the middle of it, even on a fast machine.
big_count=100 big_bytes=${PW_E2E_BIG_BYTES:-3000000}

cleanup() {
  local status=$?
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$root"
  exit $status
}
trap cleanup EXIT

# Reads the clipboard, closes a window as its close button does, and hashes trees whose paths
# are longer than a system call takes.
cat > "$root/xhelp.py" <<'EOF'
import ctypes, hashlib, os, stat, sys, time, zipfile

def hash_tree(top):
    fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    for folder, _, names, dfd in os.fwalk(dir_fd=fd):
        for name in names:
            if not stat.S_ISREG(os.stat(name, dir_fd=dfd, follow_symlinks=False).st_mode):
                continue
            h = hashlib.sha256()
            f = os.open(name, os.O_RDONLY, dir_fd=dfd)
            with os.fdopen(f, "rb") as stream:
                for block in iter(lambda: stream.read(1 << 20), b""):
                    h.update(block)
            yield "%s %r" % (h.hexdigest(), os.path.join(folder, name))

if sys.argv[1] == "hash":
    print("\n".join(sorted(hash_tree(sys.argv[2]))))
    sys.exit(0)
if sys.argv[1] == "userzip":
    with zipfile.ZipFile(sys.argv[2], "w") as z:
        z.writestr("my notes/plan.txt", "my own archive, made by hand\n")
    sys.exit(0)

x = ctypes.CDLL("libX11.so.6")
P, UL = ctypes.c_void_p, ctypes.c_ulong
x.XOpenDisplay.restype = P
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = UL
x.XDefaultRootWindow.argtypes = [P]
x.XCreateSimpleWindow.restype = UL
x.XCreateSimpleWindow.argtypes = [P, UL, ctypes.c_int, ctypes.c_int] + [ctypes.c_uint] * 3 + [UL, UL]
x.XInternAtom.restype = UL
x.XInternAtom.argtypes = [P, ctypes.c_char_p, ctypes.c_int]
x.XConvertSelection.argtypes = [P, UL, UL, UL, UL, UL]
x.XSetSelectionOwner.argtypes = [P, UL, UL, UL]
x.XGetSelectionOwner.restype = UL
x.XGetSelectionOwner.argtypes = [P, UL]
x.XPending.argtypes = [P]
x.XNextEvent.argtypes = [P, P]
x.XFlush.argtypes = [P]
x.XCloseDisplay.argtypes = [P]
x.XSendEvent.argtypes = [P, UL, ctypes.c_int, ctypes.c_long, P]
x.XGetWindowProperty.argtypes = [P, UL, UL, ctypes.c_long, ctypes.c_long, ctypes.c_int, UL,
                                 ctypes.POINTER(UL), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(UL),
                                 ctypes.POINTER(UL), ctypes.POINTER(P)]

class Selection(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", UL), ("send_event", ctypes.c_int), ("display", P),
                ("requestor", UL), ("selection", UL), ("target", UL), ("property", UL), ("time", UL)]

class Client(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", UL), ("send_event", ctypes.c_int), ("display", P),
                ("window", UL), ("message_type", UL), ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]

class Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("selection", Selection), ("client", Client), ("pad", ctypes.c_long * 24)]

d = x.XOpenDisplay(None)
if not d:
    sys.exit(2)
atom = lambda name: x.XInternAtom(d, name, 0)
me = x.XCreateSimpleWindow(d, x.XDefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0)
clipboard = atom(b"CLIPBOARD")
if sys.argv[1] == "close":
    e = Event()
    e.client.type, e.client.window, e.client.format = 33, int(sys.argv[2], 0), 32
    e.client.message_type = atom(b"WM_PROTOCOLS")
    e.client.l[0] = atom(b"WM_DELETE_WINDOW")
    x.XSendEvent(d, e.client.window, 0, 0, ctypes.byref(e))
elif sys.argv[1] == "clear":
    # Owned by a window that goes away with us, the clipboard is left empty.
    x.XSetSelectionOwner(d, clipboard, me, 0)
elif sys.argv[1] == "read":
    if not x.XGetSelectionOwner(d, clipboard):
        sys.exit(1)
    prop = atom(b"PW_E2E_CLIPBOARD")
    x.XConvertSelection(d, clipboard, atom(b"UTF8_STRING"), prop, me, 0)
    x.XFlush(d)
    e, end = Event(), time.time() + 5
    while time.time() < end:
        if not x.XPending(d):
            time.sleep(0.02)
            continue
        x.XNextEvent(d, ctypes.byref(e))
        if e.type != 31:
            continue
        if not e.selection.property:
            sys.exit(1)
        kind, fmt, count, left, data = UL(), ctypes.c_int(), UL(), UL(), P()
        x.XGetWindowProperty(d, me, prop, 0, 1 << 24, 1, 0, ctypes.byref(kind), ctypes.byref(fmt),
                             ctypes.byref(count), ctypes.byref(left), ctypes.byref(data))
        sys.stdout.buffer.write(ctypes.string_at(data, count.value) if data else b"")
        sys.exit(0)
    sys.exit(1)
x.XFlush(d)
x.XCloseDisplay(d)
EOF
# Debian's own: a version manager's shim would cost most of a second per call.
python=python3
[ ! -x /usr/bin/python3 ] || python=/usr/bin/python3
xhelp() { "$python" "$root/xhelp.py" "$@"; }

# A box's text is read from the box itself, copied as any text that can be selected. Qt's own
# -stylesheet option makes the label selectable, and changes nothing else.
printf 'QMessageBox { messagebox-text-interaction-flags: 1; }\n' > "$root/boxes.qss"

exec {xfd}<> <(:)
Xvfb -displayfd "$xfd" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 20 -u "$xfd" number || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$number
unset QT_QPA_PLATFORM

# ---- helpers ---------------------------------------------------------------------------------

row='' part='' dir='' app_pid='' main='' wx=0 wy=0 boxes=0
box_texts=()

say() { echo "[$row${part:+/$part}] ${SECONDS}s: $*"; }
fail() {
  echo "FAIL [$row${part:+/$part}]: $*" >&2
  : > "$root/told-$row${part:+-$part}"
  local file="${shot%.png}-$row${part:+-$part}.png"
  import -display "$DISPLAY" -window root "$file" 2>/dev/null && echo "screenshot: $file" >&2
  if [ -n "$dir" ] && [ -s "$dir/app.log" ]; then
    echo "program output, last lines:" >&2
    tail -n 5 "$dir/app.log" | sed 's/^/  /' >&2
  fi
  exit 1
}

# A row or part that stopped at a failed step of its own, rather than a check, says so too.
unexplained() { # NAME STATUS
  [ -e "$root/told-${1//\//-}" ] ||
    echo "FAIL [$1]: a step of the test failed (status $2), not a check; bash -x shows which" >&2
}

# Runs one part of a row on its own, so that every part says how it fares.
run_part() { # NAME FUNCTION
  local status
  set +e
  (
    set -e
    part=$1
    trap stop_app EXIT
    "$2"
  )
  status=$?
  set -e
  if [ $status -eq 0 ]; then
    echo "[$row/$1] passed"
  else
    part_failed=1
    unexplained "$row/$1" $status
  fi
}

stop_app() {
  [ -n "$app_pid" ] || return 0
  if kill -0 "$app_pid" 2>/dev/null; then
    kill "$app_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$app_pid" 2>/dev/null || true
  fi
  wait "$app_pid" 2>/dev/null || true
  app_pid='' main=''
}

write_settings() { # CONFIG_FOLDER LINE...
  local config=$1
  shift
  mkdir -p "$config"
  { echo "[Parcelwright]"; printf '%s\n' "$@"; } > "$config/Corvanta.ini"
}

# Starts the program with the row's folders. PROGRAM: another program folder; CONFIG: another
# settings folder; AS_USER, LIMIT_KB: another user, an address-space limit.
start_app() { # [ARG...]
  local program=${PROGRAM:-$bin} config=${CONFIG:-$dir/config}
  local -a as=()
  [ -z "${AS_USER:-}" ] || as=(setpriv --reuid="$AS_USER" --regid="$AS_USER" --clear-groups)
  mkdir -p "$dir/runtime" "$dir/home" "$dir/cwd"
  chmod 700 "$dir/runtime"
  [ -z "${AS_USER:-}" ] || chown "$AS_USER" "$dir/runtime" "$dir/home" "$dir/cwd"
  (
    cd "$dir/cwd"
    [ -z "${LIMIT_KB:-}" ] || ulimit -v "$LIMIT_KB"
    exec env HOME="$dir/home" XDG_CONFIG_HOME="$config" XDG_RUNTIME_DIR="$dir/runtime" \
      "${as[@]}" "$program/parcelwright" -stylesheet "$root/boxes.qss" "$@"
  ) >>"$dir/app.log" 2>&1 &
  app_pid=$!
  main=''
}

# The program's boxes, its error report's among them.
boxes_title='(Parcelwright|Application Error)'
titled() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true; }
is_dialog() { xprop -id "$1" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_DIALOG; }
app_alive() { [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; }

# The main window is the one titled Parcelwright that is no dialog: 0 once it shows, 1 after
# LIMIT seconds, 2 when the program ended. With "answer", boxes before it are answered and counted.
find_main() { # LIMIT [answer]
  local end=$((SECONDS + $1)) w geometry
  while [ $SECONDS -lt $end ]; do
    app_alive || return 2
    for w in $(titled "$boxes_title"); do
      if ! is_dialog "$w"; then
        main=$w
        geometry=$(xdotool getwindowgeometry --shell "$main")
        wx=$(sed -n 's/^X=//p' <<<"$geometry") wy=$(sed -n 's/^Y=//p' <<<"$geometry")
        return 0
      elif [ "${2:-}" = answer ]; then
        boxes=$((boxes + 1))
        box_texts+=("$(box_text "$w")")
        say "a box before the window: $(head -c 300 <<<"${box_texts[-1]}" | tr '\n' ' ')"
        answer "$w" Return
      fi
    done
    sleep 0.2
  done
  return 1
}

wait_main() {
  local status=0
  find_main 60 || status=$?
  [ $status -ne 2 ] || fail "the program ended before its window showed"
  [ $status -eq 0 ] || fail "no main window within 60 s"
}

# xdotool's --sync waits for the pointer to arrive: for seconds when it is there already.
point() { # SCREEN_X SCREEN_Y
  [ "$(xdotool getmouselocation --shell | head -n 2 | tr '\n' ' ')" = "X=$1 Y=$2 " ] ||
    xdotool mousemove --sync "$1" "$2"
}
click() { # X Y inside the main window
  point $((wx + $1)) $((wy + $2))
  xdotool click 1
  sleep 0.3
}
keys() { xdotool key --delay 60 "$@"; sleep 0.3; }
type_text() { xdotool type --delay 20 "$1"; sleep 0.2; }

# The controls, in the main window's 536 x 380 client area.
first_row_y=36 field=(230 279) chooser=(492 279) add_folder=(400 197) samples=(400 231)
start=(268 323)

current_boxes() { titled "$boxes_title" | grep -vx "$main" || true; }
a_box_shows() { [ -n "$(current_boxes)" ]; }
a_picker_shows() { [ -n "$(titled 'Please select folder:')" ]; }

# The newest box: 0 once one shows, 1 after LIMIT seconds, 2 when the program ended, 3 when a
# folder picker shows instead.
wait_box() { # LIMIT
  local end=$((SECONDS + $1)) b
  while [ $SECONDS -lt $end ]; do
    b=$(current_boxes | tail -n 1)
    [ -z "$b" ] || { echo "$b"; return 0; }
    ! a_picker_shows || return 3
    app_alive || return 2
    sleep 0.1
  done
  return 1
}

# A box's text: its label clicked, all of it selected and copied.
box_text() { # BOX
  local geometry x y offset text
  geometry=$(xdotool getwindowgeometry --shell "$1") || return 0
  x=$(sed -n 's/^X=//p' <<<"$geometry") y=$(sed -n 's/^Y=//p' <<<"$geometry")
  # Left of the text stands the icon, when the box has one.
  for offset in 35 75; do
    xhelp clear || true
    point $((x + offset)) $((y + 20))
    xdotool click 1 key ctrl+a ctrl+c
    sleep 0.2
    text=$(xhelp read 2>/dev/null) || text=''
    [ -z "$text" ] || { printf '%s' "$text"; return 0; }
  done
}

answer() { # BOX KEY
  xdotool windowfocus --sync "$1" 2>/dev/null || true
  xdotool key "$2"
  for _ in $(seq 100); do
    titled "$boxes_title" | grep -qx "$1" || return 0
    sleep 0.1
  done
  fail "a box did not close on $2"
}

# Answers boxes with Return until none has come for QUIET seconds (the first: for FIRST), reading
# each; more than MAX fails at once, and so does a folder picker.
drain_boxes() { # QUIET MAX [FIRST]
  local b status text limit=${3:-$1}
  while :; do
    status=0
    b=$(wait_box "$limit") || status=$?
    limit=$1
    case $status in
      1) return 0 ;;
      2) fail "the program ended while it was showing boxes" ;;
      3) keys Escape; fail "a folder picker opened" ;;
    esac
    boxes=$((boxes + 1))
    text=$(box_text "$b")
    box_texts+=("$text")
    say "box $boxes: $(head -c 300 <<<"$text" | tr '\n' ' ')"
    answer "$b" Return
    [ "$boxes" -le "$2" ] || fail "$boxes boxes, at most $2 expected"
  done
}

only_box_says() { # TEXT WHAT
  [ "${#box_texts[@]}" -eq 1 ] || fail "$2: ${#box_texts[@]} boxes, expected '$1' alone"
  [ "${box_texts[0]}" = "$1" ] || fail "$2: the box said '${box_texts[0]}', expected '$1'"
}

# Presses a button until WHAT holds: a command does nothing while the window is busy with
# another, such as the walk that lists the command line.
press_until() { # X Y WHAT LIMIT DESCRIPTION
  local end=$((SECONDS + $4))
  while [ $SECONDS -lt $end ]; do
    click "$1" "$2"
    for _ in $(seq 30); do
      ! "$3" || return 0
      sleep 0.1
    done
  done
  fail "$5"
}

# Add All Files In Folder, answered with EXTENSION and FOLDER.
add_all_files_in_folder() { # EXTENSION FOLDER
  local picker=''
  press_until "${add_folder[@]}" a_box_shows 60 "the extension prompt did not open"
  keys ctrl+a
  type_text "$1"
  keys Return
  for _ in $(seq 300); do
    picker=$(titled 'Please select folder:' | tail -n 1)
    [ -z "$picker" ] || break
    sleep 0.1
  done
  [ -n "$picker" ] || fail "the folder picker did not open"
  xdotool windowfocus --sync "$picker" 2>/dev/null || true
  keys ctrl+a
  type_text "$2"
  keys Return
  sleep 0.5
  # The chooser may go into the folder first; then it is chosen.
  ! a_picker_shows || keys Return
}

# Closes the main window as its close button does; the program must end.
close_app() {
  xhelp close "$main"
  for _ in $(seq 300); do
    if ! app_alive; then
      wait "$app_pid" 2>/dev/null || true
      app_pid=''
      return 0
    fi
    sleep 0.1
  done
  fail "the program did not end within 30 s of its window's closing"
}

snapshot() { xhelp hash "$1" > "$2"; }
unchanged() { # TREE SAVED WHAT
  local now
  now=$(xhelp hash "$1")
  [ "$now" = "$(cat "$2")" ] ||
    fail "$3 changed: $(diff "$2" <(echo "$now") | grep '^[<>]' | head -n 4 | tr '\n' ' ')"
}

archives_in() { { find "$1" -maxdepth 1 -name '*.ZIP' 2>/dev/null || true; } | wc -l; }

# An archive that zip tools accept and that holds the file.
check_archive() { # ARCHIVE NAME
  [ -f "$1" ] || fail "no archive $1"
  unzip -tqq "$1" >/dev/null 2>&1 || fail "unzip -t rejects $1"
  unzip -Z1 "$1" | grep -qF -- "$2" || fail "$1 does not hold $2"
}

# Made once, for the rows that need a run long enough to act in.
make_big_files() {
  local big=$root/big
  [ ! -f "$big.sha" ] || return 0
  mkdir -p "$big"
  for i in $(seq -f '%03g' "$big_count"); do head -c "$big_bytes" /dev/urandom > "$big/f$i.bin"; done
  chmod -R a+rX "$big"
  snapshot "$big" "$big.sha"
}

# Presses Start and waits for the run's first archive in OUT.
run_out=''
first_archive() { [ "$(archives_in "$run_out")" -gt 0 ] || a_box_shows; }
start_long_run() { # OUT
  run_out=$1
  press_until "${start[@]}" first_archive 60 "the run wrote no archive"
  ! a_box_shows || fail "a box came before the first archive: $(box_text "$(current_boxes | tail -n 1)")"
}

# The program and every resource it looks for beside itself.
copy_program() { # TO
  cp -a "$bin/parcelwright" "$1/"
  for resource in HAND-M.CUR drag.ico Samples x; do
    [ ! -e "$bin/$resource" ] || cp -a "$bin/$resource" "$1/"
  done
}

# The program folder as USER reaches it: a copy where the build's folder is closed to that user.
program_for() { # [USER]
  if [ -z "$1" ] ||
     setpriv --reuid="$1" --regid="$1" --clear-groups test -x "$bin/parcelwright" -a -r "$bin/Samples"; then
    echo "$bin"
    return
  fi
  local copy=$root/program
  if [ ! -d "$copy" ]; then
    mkdir -p "$copy"
    copy_program "$copy"
    chmod -R a+rX "$copy"
  fi
  echo "$copy"
}

# ---- the rows --------------------------------------------------------------------------------

# A linked folder as the output folder must not make one listed file's archive replace another.
row_link_output() {
  local docs=$dir/docs
  mkdir -p "$docs"
  echo "the report, to be zipped" > "$docs/report.txt"
  xhelp userzip "$docs/report.ZIP"
  ln -s docs "$dir/linkdocs"
  snapshot "$docs" "$dir/docs.sha"
  write_settings "$dir/config" "Text1=$dir/linkdocs/"
  start_app "$docs/report.ZIP" "$docs/report.txt"
  wait_main
  press_until "${start[@]}" a_box_shows 60 "no box after Start Zipping"
  drain_boxes 3 5
  unchanged "$docs" "$dir/docs.sha" "the folder of report.ZIP and report.txt"
  printf '%s\n' "${box_texts[@]}" | grep -q 'report\.ZIP' || fail "no box told why report.ZIP was left alone"
  close_app
}

# The settings file is shared with other programs: a start leaves it as it is, and a folder
# typed into the field changes the Text1 line alone.
row_settings_untouched() {
  mkdir -p "$dir/out" "$dir/newout" "$dir/config"
  record_snapshot
  {
    printf '; Settings of the Corvanta tools, edited by hand\n# both comment marks\n\n'
    printf '[OtherTool]\nGreeting=hello; world\nLastPath=C:\\Users\\me\\t.csv\n\n'
    printf '[Parcelwright]\n; where the archives go\nText1=%s/\n' "$dir/out"
    cat "$root/snapshot.line"
  } > "$dir/hand-edited.ini"
  run_part start-and-close settings_after_start
  run_part folder-typed settings_after_typing
}
settings_after_start() {
  local ini=$dir/config/Corvanta.ini
  cp "$dir/hand-edited.ini" "$ini"
  start_app
  wait_main
  press_until "${start[@]}" a_box_shows 60 "no box after Start Zipping"
  drain_boxes 2 1
  only_box_says "No files added." "Start Zipping with an empty list"
  close_app
  cmp -s "$dir/hand-edited.ini" "$ini" ||
    fail "the settings file changed: $(diff "$dir/hand-edited.ini" "$ini" | grep '^[<>]' | head -n 6 | tr '\n' ' ')"
}
settings_after_typing() {
  local ini=$dir/config/Corvanta.ini
  cp "$dir/hand-edited.ini" "$ini"
  start_app
  wait_main
  click "${field[@]}"
  keys ctrl+a
  type_text "$dir/newout/"
  close_app
  sed "s|^Text1=.*|Text1=$dir/newout/|" "$dir/hand-edited.ini" > "$dir/expected.ini"
  cmp -s "$dir/expected.ini" "$ini" ||
    fail "the settings file is not the old one with the new Text1: $(diff "$dir/expected.ini" "$ini" | grep '^[<>]' | head -n 6 | tr '\n' ' ')"
}

# The Snapshot line that a first start records for this program folder.
record_snapshot() {
  [ ! -f "$root/snapshot.line" ] || return 0
  local saved=$dir
  dir=$(mktemp -d "$root/first-start.XXXXXX")
  start_app
  wait_main
  close_app
  grep -a '^Snapshot=' "$dir/config/Corvanta.ini" > "$root/snapshot.line" ||
    fail "a first start recorded no Snapshot"
  dir=$saved
}

# The field holds still while a run goes on: what is typed or picked meanwhile reaches no
# archive, and the run's archives all land where it began.
row_field_mid_run() {
  local out=$dir/out other=$dir/cwd/other files in_root acted f name
  mkdir -p "$out" "$other"
  make_big_files
  files=("$root"/big/f*.bin)
  write_settings "$dir/config" "Text1=$out/"
  in_root=$(find / -maxdepth 1 -name '*.ZIP' 2>/dev/null)
  start_app "${files[@]}"
  wait_main
  start_long_run "$out"
  say "acting after $(archives_in "$out") archives"
  click "${field[@]}"
  keys ctrl+a
  # Relative to the working folder, which is the row's own: an emptied field would aim at "/",
  # which a run as root could write.
  type_text "other/"
  click "${chooser[@]}"
  acted=$(($(archives_in "$out") + $(archives_in "$other") + $(archives_in "$dir/cwd")))
  [ "$acted" -lt "$big_count" ] || fail "inconclusive: the run had ended before the field was touched"
  drain_boxes 4 3 120
  ! a_picker_shows || { keys Escape; fail "\"...\" opened a folder picker during the run"; }
  only_box_says "Done." "the run"
  [ "$(archives_in "$other")" -eq 0 ] || fail "$(archives_in "$other") archives went to the folder typed during the run"
  [ "$(find "$dir/cwd" -mindepth 1 ! -path "$other" | wc -l)" -eq 0 ] ||
    fail "the working folder got files: $(find "$dir/cwd" -mindepth 1 ! -path "$other" | head -n 3 | tr '\n' ' ')"
  [ "$(find / -maxdepth 1 -name '*.ZIP' 2>/dev/null)" = "$in_root" ] || fail "archives appeared in /"
  [ "$(archives_in "$out")" -eq "$big_count" ] || fail "$(archives_in "$out") of $big_count archives in the output folder"
  for f in "${files[@]}"; do
    name=${f##*/}
    check_archive "$out/${name%.*}.ZIP" "$name"
  done
  unchanged "$root/big" "$root/big.sha" "the zipped files"
  grep -qxF "Text1=$out/" "$dir/config/Corvanta.ini" || fail "the field took what was typed during the run"
  close_app
}

# A walk that leaves something out says so, once, before anything is zipped.
row_left_out_names() {
  local tree=$dir/tree seg odd
  mkdir -p "$tree/plain" "$tree/why?not" "$tree/line"$'\n'"break" "$tree/tab"$'\t'"stop" "$dir/out"
  echo "top" > "$tree/ok.txt"
  echo "below" > "$tree/plain/sub.txt"
  for odd in "why?not" "line"$'\n'"break" "tab"$'\t'"stop"; do echo "odd" > "$tree/$odd/inside.txt"; done
  # A folder path of more than 4,096 bytes, made one step at a time.
  seg=$(printf 'long-%0195d' 0)
  (
    cd "$tree"
    for _ in $(seq 22); do mkdir "$seg"; cd "$seg"; done
    echo "deep" > deep.txt
  )
  snapshot "$tree" "$dir/tree.sha"
  write_settings "$dir/config" "Text1=$dir/out/"
  run_part add-all-files-in-folder walk_by_button
  run_part command-line walk_by_command_line
  unchanged "$tree" "$dir/tree.sha" "the folder tree"
}
walk_by_button() {
  start_app
  wait_main
  add_all_files_in_folder "*" "$dir/tree"
  left_out_told
}
walk_by_command_line() {
  start_app "$dir/tree"
  wait_main
  left_out_told
}
left_out_told() {
  local b status=0 word
  b=$(wait_box 30) || status=$?
  [ $status -eq 0 ] || fail "no box told what the walk left out"
  box_texts=("$(box_text "$b")")
  say "box: $(tr '\n' ' ' <<<"${box_texts[0]}" | head -c 400)"
  answer "$b" Return
  for word in "why?not" line break tab stop long-; do
    grep -qF -- "$word" <<<"${box_texts[0]}" || fail "the box does not name the folder with '$word'"
  done
  boxes=1
  drain_boxes 3 1
  boxes=0 box_texts=()
  press_until "${start[@]}" a_box_shows 60 "no box after Start Zipping"
  drain_boxes 3 1
  only_box_says "Done." "the run"
  check_archive "$dir/out/ok.ZIP" ok.txt
  check_archive "$dir/out/sub.ZIP" sub.txt
  close_app
  rm -f "$dir/out/ok.ZIP" "$dir/out/sub.ZIP"
}

# A failure that ends a run is told once and ends it; a list that can give nothing is told
# once, and every file stays as it was.
row_one_box_and_stop() {
  run_part output-folder-removed removed_mid_run
  run_part own-archives-listed own_archives_listed
}
removed_mid_run() {
  local out=$dir/out files
  mkdir -p "$out"
  make_big_files
  files=("$root"/big/f*.bin)
  write_settings "$dir/config" "Text1=$out/"
  start_app "${files[@]}"
  wait_main
  start_long_run "$out"
  [ "$(archives_in "$out")" -lt "$big_count" ] || fail "inconclusive: the run had ended before the folder was removed"
  # The run may put an archive into the folder while it is being removed.
  for _ in $(seq 50); do rm -rf "$out" 2>/dev/null && break; sleep 0.1; done
  [ ! -e "$out" ] || fail "the output folder could not be removed"
  drain_boxes 5 2 60
  [ "$boxes" -ge 1 ] || fail "the run that could not go on said nothing"
  [ "$(archives_in "$out")" -eq 0 ] || fail "the run went on writing after its box"
  close_app
  unchanged "$root/big" "$root/big.sha" "the zipped files"
}
own_archives_listed() {
  local notes=$dir/notes i
  mkdir -p "$notes"
  for i in $(seq -f '%02g' 30); do echo "note $i" > "$notes/n$i.txt"; done
  write_settings "$dir/config-notes" "Text1=$notes/"
  CONFIG=$dir/config-notes start_app "$notes"/n*.txt
  wait_main
  press_until "${start[@]}" a_box_shows 60 "no box after the first run"
  drain_boxes 3 1
  only_box_says "Done." "the first run"
  close_app
  for i in $(seq -f '%02g' 30); do check_archive "$notes/n$i.ZIP" "n$i.txt"; done
  snapshot "$notes" "$dir/notes.sha"

  boxes=0 box_texts=()
  CONFIG=$dir/config-notes start_app
  wait_main
  add_all_files_in_folder "*" "$notes"
  press_until "${start[@]}" a_box_shows 60 "no box after the second run"
  drain_boxes 3 2
  printf '%s\n' "${box_texts[@]}" | grep -q 'n[0-3][0-9]\.\(txt\|ZIP\)' ||
    fail "no box names the files that cannot be zipped"
  close_app
  unchanged "$notes" "$dir/notes.sha" "the notes and their archives"
}

# The list keeps its order while a run goes on.
row_no_drag_mid_run() {
  local out=$dir/out files missing step f n
  mkdir -p "$out"
  make_big_files
  files=("$root"/big/f*.bin)
  write_settings "$dir/config" "Text1=$out/"
  start_app "${files[@]}"
  wait_main
  start_long_run "$out"
  say "dragging the first row below the third after $(archives_in "$out") archives"
  point $((wx + 60)) $((wy + first_row_y))
  xdotool mousedown 1
  sleep 0.2
  for step in $(seq 4 4 28); do
    xdotool mousemove --sync $((wx + 60)) $((wy + first_row_y + step))
    sleep 0.05
  done
  xdotool mouseup 1
  sleep 0.3
  [ "$(archives_in "$out")" -lt "$big_count" ] || fail "inconclusive: the run had ended before the drag"
  ! a_box_shows || fail "inconclusive: the run had ended before the drag"
  drain_boxes 4 1 120
  only_box_says "Done." "the run"

  # Which file is first: zipped again without it.
  for i in $(seq -f '%03g' "$big_count"); do rm -f "$out/f$i.ZIP"; done
  boxes=0 box_texts=()
  click 60 "$first_row_y"
  keys Delete
  start_long_run "$out"
  drain_boxes 4 1 120
  only_box_says "Done." "the second run"
  missing=$(for f in "${files[@]}"; do n=${f##*/}; [ -f "$out/${n%.*}.ZIP" ] || echo "${n%.*}"; done)
  [ "$missing" = f001 ] || fail "the first row is now '$(tr '\n' ' ' <<<"$missing")', expected f001"
  unchanged "$root/big" "$root/big.sha" "the zipped files"
  close_app
}

# The samples are found where the program is now, not where it was at its first start.
row_samples_moved() {
  local out=$dir/out a=$dir/A b=$dir/B sample name count=0
  mkdir -p "$out" "$a"
  copy_program "$a"
  write_settings "$dir/config" "Text1=$out/"
  PROGRAM=$a start_app
  wait_main
  close_app
  grep -aq '^Snapshot=' "$dir/config/Corvanta.ini" || fail "the first start recorded no samples"
  mv "$a" "$b"
  snapshot "$b/Samples" "$dir/samples.sha"
  PROGRAM=$b start_app
  wait_main
  press_until "${samples[@]}" a_box_shows 60 "no question after Load Sample/Example Files"
  answer "$(current_boxes | tail -n 1)" Escape
  press_until "${start[@]}" a_box_shows 60 "no box after Start Zipping"
  drain_boxes 3 1
  only_box_says "Done." "the run"
  while IFS= read -r -d '' sample; do
    name=${sample##*/}
    check_archive "$out/${name%.*}.ZIP" "$name"
    count=$((count + 1))
  done < <(find "$b/Samples" -maxdepth 1 -type f -print0)
  [ $count -gt 0 ] || fail "no samples in $b/Samples"
  [ "$(archives_in "$out")" -eq $count ] || fail "$(archives_in "$out") archives for $count samples"
  unchanged "$b/Samples" "$dir/samples.sha" "the samples"
  close_app
}

# Whatever stands where the settings file should be, the window comes up.
row_startup_reaches_window() {
  local what
  for what in fifo lock-folder endless huge; do
    run_part "$what" "startup_with_${what//-/_}"
  done
}
startup_with_fifo() {
  mkdir -p "$dir/config-fifo"
  mkfifo "$dir/config-fifo/Corvanta.ini"
  startup_reaches_window "$dir/config-fifo"
}
startup_with_lock_folder() {
  mkdir -p "$dir/config-lock/Corvanta.ini.lock"
  startup_reaches_window "$dir/config-lock"
}
startup_with_endless() {
  local config=$dir/config-endless user='' zero=/dev/zero
  mkdir -p "$config"
  # As a user who may not write /dev, whatever the program does with the link.
  if [ "$(id -u)" -eq 0 ]; then
    user=$nobody
    if ! setpriv --reuid=$nobody --regid=$nobody --clear-groups head -c 1 /dev/zero >/dev/null 2>&1; then
      # A sandbox that closes /dev/zero to others: a zero device of our own, or root after all.
      zero=$dir/zero
      if mknod "$zero" c 1 5 2>/dev/null && chmod 666 "$zero"; then
        :
      else
        zero=/dev/zero user=''
      fi
    fi
    [ -z "$user" ] || chown -R "$nobody" "$dir"
  fi
  ln -s "$zero" "$config/Corvanta.ini"
  say "a link to $zero, the program run as uid ${user:-$(id -u)}"
  # Reading it all must exhaust the program's memory, not the machine's.
  PROGRAM=$(program_for "$user") AS_USER=$user LIMIT_KB=3145728 startup_reaches_window "$config"
}
startup_with_huge() {
  mkdir -p "$dir/config-huge"
  awk 'BEGIN { for (s = 0; s < 7200; s++) { printf "[Tool%05d]\n", s
         for (k = 0; k < 50; k++) printf "Key%02d=value %d of section %d, and a few words more\n", k, k, s } }' \
    > "$dir/config-huge/Corvanta.ini"
  startup_reaches_window "$dir/config-huge"
}
startup_reaches_window() { # CONFIG
  local status=0
  say "$(stat -c '%F, %s bytes' "$1/Corvanta.ini" 2>/dev/null || echo 'no settings file')"
  CONFIG=$1 start_app
  find_main 60 answer || status=$?
  [ $status -ne 2 ] || fail "the program ended before its window showed: $(tail -n 1 "$dir/app.log")"
  [ $status -eq 0 ] || fail "no main window within 60 s"
  say "the window came up, after $boxes boxes"
  ! printf '%s\n' "${box_texts[@]}" | grep -qi 'out of memory' || fail "the program ran out of memory"
  close_app
}

# ---- the table -------------------------------------------------------------------------------

failed=()
began=$SECONDS
for row in "${rows[@]}"; do
  echo "== $row"
  t0=$SECONDS
  set +e
  (
    set -e
    part_failed=0
    dir=$(mktemp -d "$root/$row.XXXXXX")
    echo "$dir" > "$root/$row.dir"
    trap stop_app EXIT
    "row_${row//-/_}"
    [ $part_failed -eq 0 ] || exit 3
  )
  status=$?
  set -e
  if [ $status -eq 0 ]; then
    echo "PASS [$row] ($((SECONDS - t0)) s)"
  else
    [ $status -eq 3 ] || unexplained "$row" $status
    failed+=("$row")
  fi
  # The row's own folder, by the name it was made with.
  [ ! -s "$root/$row.dir" ] || rm -rf "$(cat "$root/$row.dir")"
  rm -f "$root/$row.dir"
done
echo "e2e promises: ${#rows[@]} rows in $((SECONDS - began)) s"
[ ${#failed[@]} -eq 0 ] || { echo "failed rows: ${failed[*]}" >&2; exit 1; }
echo "e2e promises: every row passed"
