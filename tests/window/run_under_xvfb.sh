#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a command on a display of its own (Xvfb on a free display number), with
# the desktop's look that the rest of the arguments' environment names.
# usage: run_under_xvfb.sh COMMAND [ARGUMENT...]
set -euo pipefail
xvfb_pid=''
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; wait 2>/dev/null || true; }
trap cleanup EXIT
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 30 -u "$fd" number || { echo "Xvfb did not start" >&2; exit 1; }
xdpyinfo -display ":$number" >/dev/null || { echo "Xvfb :$number does not answer" >&2; exit 1; }
runtime=$(mktemp -d)
trap 'cleanup; rm -rf "$runtime"' EXIT
chmod 700 "$runtime"
DISPLAY=:$number QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$runtime "$@"
