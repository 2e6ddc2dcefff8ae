#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sets everything up and runs every test, headless, warnings as errors.
# --sanitize runs the suite in an address and undefined-behaviour sanitizer build too.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
sanitize=0
[ "${1:-}" = "--sanitize" ] && sanitize=1

# Tests never touch the real user's settings.
export XDG_CONFIG_HOME=$(mktemp -d)
export XDG_RUNTIME_DIR=$(mktemp -d)
chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=offscreen
trap 'rm -rf "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"' EXIT

"$here/scripts/setup.sh" --tests "$here/build-test" -DPW_WERROR=ON
ctest --test-dir "$here/build-test" --output-on-failure --parallel "$(nproc)" --timeout 600
if [ $sanitize -eq 1 ]; then
  "$here/scripts/setup.sh" --tests "$here/build-asan" -DPW_WERROR=ON -DPW_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
  ctest --test-dir "$here/build-asan" --output-on-failure --parallel "$(nproc)" --timeout 900 -LE slow
fi
