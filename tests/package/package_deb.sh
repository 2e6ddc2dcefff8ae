#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the .deb from the build folder with cpack, reads its control fields
# (Depends must name the package of every library the programs link), then
# extracts it into a temporary folder, without installing it, and runs the
# programs from there.
# usage: package_deb.sh BUILD_DIR VERSION SUPPORT_EMAIL APP_ID
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
version=${2:?version} email=${3:?support address} app_id=${4:?application id}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/package_checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; fail "cpack -G DEB"; }
debs=("$work/out/"*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb: $(ls "$work/out")"
deb=${debs[0]}
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = parcelwright ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), expected $version"
[[ $(field Maintainer) == *"<$email>" ]] || fail "Maintainer: $(field Maintainer)"
[ "$(basename "$deb")" = "parcelwright_${version}_$(field Architecture).deb" ] || fail "file name $(basename "$deb")"

# Every library a program links comes from a package that Depends names.
depends=$(field Depends)
echo "Depends: $depends"
dpkg-deb -x "$deb" "$work/root"
root=$work/root/usr
# dpkg -S knows a library by the path its package installed, which on a
# merged /usr may be the /lib or the /usr/lib spelling.
owner_of() {
  local path candidate
  for path in "$1" "$(readlink -f "$1")"; do
    for candidate in "$path" "${path#/usr}" "/usr$path"; do
      dpkg -S "$candidate" 2>/dev/null | head -n 1 | cut -d: -f1 | grep . && return 0
    done
  done
  return 1
}
for program in "$root/bin/parcelwright" "$root/bin/parcelwright-batch"; do
  linked=$(objdump -p "$program" | awk '$1 == "NEEDED" { print $2 }')
  [ -n "$linked" ] || fail "objdump finds no library that $program links"
  for library in $linked; do
    # ldd names the dynamic loader by its path alone.
    path=$(ldd "$program" | awk -v lib="$library" '
      $1 == lib { print $3; exit }
      $1 ~ /^\// && substr($1, length($1) - length(lib)) == "/" lib { print $1; exit }')
    [ -f "$path" ] || fail "cannot find $library, which $program links"
    owner=$(owner_of "$path") || fail "no package owns $path"
    [[ ", $depends," == *", $owner "* || ", $depends," == *", $owner,"* ]] \
      || fail "$(basename "$program") links $library from $owner, which Depends does not name"
    echo "$(basename "$program"): $library from $owner"
  done
done
[[ ", $depends," == *", qt6-qpa-plugins,"* ]] || fail "Depends lacks the Qt platform plugins"

for file in bin/parcelwright bin/parcelwright-batch libexec/parcelwright/zip-each-file \
            share/parcelwright/HAND-M.CUR share/parcelwright/drag.ico \
            "share/applications/$app_id.desktop" "share/metainfo/$app_id.metainfo.xml" \
            share/icons/hicolor/48x48/apps/parcelwright.png share/man/man1/parcelwright.1.gz \
            share/kio/servicemenus/parcelwright-zip-each.desktop; do
  [ -f "$root/$file" ] || fail "the package lacks /usr/$file"
done
[ "$(ls "$work/root")" = usr ] || fail "the package puts files outside /usr: $(ls "$work/root")"
grep -qxF 'Exec="/usr/bin/parcelwright" %F' "$root/share/applications/$app_id.desktop" \
  || fail "the package's desktop entry: $(grep ^Exec "$root/share/applications/$app_id.desktop")"

# The programs run from the extracted tree: the batch zips, the window finds
# its resources, the file managers' action works.
mkdir -p "$work/data" "$work/zipped"
printf 'from the package\n' >"$work/data/note.txt"
"$root/bin/parcelwright-batch" -q -o "$work/zipped" -- "$work/data/note.txt" \
  || fail "parcelwright-batch from the package failed"
unzip -tqq "$work/zipped/note.ZIP" >/dev/null || fail "unzip -t rejects note.ZIP"
[ "$(unzip -p "$work/zipped/note.ZIP")" = "from the package" ] || fail "note.ZIP holds something else"
check_window_finds_resources "$root" "$work"
check_zip_each "$root" "$work"
echo "package .deb: every check passed"
