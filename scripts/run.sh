#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sets everything up and starts Parcelwright.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh" "$here/build"
exec "$here/build/bin/parcelwright" "$@"
