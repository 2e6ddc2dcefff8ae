#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what building Parcelwright needs (Debian 12), then configures and
# builds. Plain, it builds the programs only, as an install or a package wants
# them; --tests adds the test suite, the benchmarks and every tool they run.
# usage: scripts/setup.sh [--tests] BUILD_DIR [extra cmake args]
# The build runs CMAKE_BUILD_PARALLEL_LEVEL jobs at once (default: one per core).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
tests=0
if [ "${1:-}" = "--tests" ]; then
  tests=1
  shift
fi
build=${1:?usage: scripts/setup.sh [--tests] BUILD_DIR [extra cmake args]}
shift

# dpkg-dev: cpack's Depends come from dpkg-shlibdeps.
packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev
          libzip-dev zlib1g-dev libdeflate-dev dpkg-dev)
# sshfs and an sftp server: two mounts of one folder stand for two hosts sharing it. Slurm and
# munge: a cluster of one node for the batch's array-job test, its daemons started by the test.
if [ $tests -eq 1 ]; then
  packages+=(unzip zip python3 fonts-liberation xvfb xdotool x11-utils imagemagick parallel
             hyperfine util-linux bc time pigz 7zip desktop-file-utils appstream man-db
             groff-base lintian libglib2.0-bin xdg-utils qt6-gtk-platformtheme strace
             sshfs openssh-sftp-server libarchive-tools clang-format slurm-wlm munge)
fi
# A fuzzing build (scripts/fuzz.sh) needs clang and its libFuzzer runtime.
case " $* " in
  *" -DPW_FUZZ=ON "*) packages+=(clang-14 libclang-rt-14-dev) ;;
esac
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

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPW_BUILD_TESTS=$([ $tests -eq 1 ] && echo ON || echo OFF) "$@"
cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
