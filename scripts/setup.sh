#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what building and testing Parcelwright needs (Debian 12), then
# configures and builds. Usage: scripts/setup.sh BUILD_DIR [extra cmake args]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?build folder}
shift

packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev
          libzip-dev zlib1g-dev unzip zip python3 fonts-liberation xvfb xdotool x11-utils
          imagemagick parallel hyperfine util-linux libdeflate-dev bc time pigz 7zip
          dpkg-dev desktop-file-utils appstream man-db groff-base)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$build" --parallel "$(nproc)"
