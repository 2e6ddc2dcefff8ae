#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the .deb from the build folder with cpack, reads its control fields
# (Depends must name the package of every library the programs link), checks
# it with lintian, its licence, changelog and release data, then extracts it
# into a temporary folder, without installing it, runs the programs from
# there and asks GIO and xdg-mime what its menu entry opens.
# usage: package_deb.sh BUILD_DIR VERSION RELEASE_DATE SUPPORT_EMAIL APP_ID SOURCE_DIR
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
version=${2:?version} date=${3:?release date} email=${4:?support address}
app_id=${5:?application id} source=${6:?source folder}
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

# lintian finds no error. The warnings a .deb built by cpack, outside Debian's
# tools, is expected to draw, and why each is right here:
expected_warnings=(
  # Dolphin reads only service menus that may be executed (KDE's rule since
  # Frameworks 5.85), and a desktop file is neither ELF nor a script.
  "executable-not-elf-or-script [usr/share/kio/servicemenus/parcelwright-zip-each.desktop]"
)
lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || true
echo "lintian:"; cat "$work/lintian.log"
! grep -q '^E: ' "$work/lintian.log" || fail "lintian finds errors: $(grep '^E: ' "$work/lintian.log")"
while IFS= read -r line; do
  tag=${line#W: parcelwright: }
  known=0
  for expected in "${expected_warnings[@]}"; do [ "$tag" = "$expected" ] && known=1; done
  [ $known -eq 1 ] || fail "lintian warns of what no one explained: $line"
done < <(grep '^W: ' "$work/lintian.log")

for file in bin/parcelwright bin/parcelwright-batch libexec/parcelwright/zip-each-file \
            share/parcelwright/HAND-M.CUR share/parcelwright/drag.ico \
            "share/applications/$app_id.desktop" "share/metainfo/$app_id.metainfo.xml" \
            share/icons/hicolor/48x48/apps/parcelwright.png share/man/man1/parcelwright.1.gz \
            share/kio/servicemenus/parcelwright-zip-each.desktop; do
  [ -f "$root/$file" ] || fail "the package lacks /usr/$file"
done
[ "$(ls "$work/root")" = usr ] || fail "the package puts files outside /usr: $(ls "$work/root")"

# The licence: Debian's machine-readable copyright, whose MIT text is LICENSE's.
copyright=$root/share/doc/parcelwright/copyright
[ -f "$copyright" ] || fail "the package lacks /usr/share/doc/parcelwright/copyright"
head -n 1 "$copyright" | grep -qxF 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  || fail "copyright is not in the machine-readable format"
grep -qx 'License: MIT' "$copyright" || fail "copyright names no MIT licence"
diff <(sed -n '/^Permission/,$p' "$source/LICENSE") \
     <(sed -n '/^ Permission/,$p' "$copyright" | sed -e 's/^ //' -e 's/^\.$//') \
  || fail "the copyright file's MIT text differs from LICENSE"
grep -qx 'Copyright (c) [0-9]* The Parcelwright developers' "$source/LICENSE" || fail "LICENSE names no holder"
# NEWS.md as the changelog, in Debian's format, its newest entry the package's version.
changelog=$root/share/doc/parcelwright/changelog.gz
[ -f "$changelog" ] || fail "the package lacks /usr/share/doc/parcelwright/changelog.gz"
zcat "$changelog" >"$work/changelog"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] \
  || fail "the changelog's newest version is not $version: $(head -n 3 "$work/changelog")"
[ "$(date -u -d "$(dpkg-parsechangelog -l "$work/changelog" -S Date)" +%F)" = "$date" ] \
  || fail "the changelog's date is not $date"
grep -qx "## $version ($date)" "$source/NEWS.md" || fail "NEWS.md has no heading for $version"
# The AppStream data: the licences and a release per version of NEWS.md.
python3 - "$root/share/metainfo/$app_id.metainfo.xml" "$source/NEWS.md" <<'PY' || fail "metainfo licences and releases"
import re, sys, xml.etree.ElementTree as ET
component = ET.parse(sys.argv[1]).getroot()
assert component.findtext("project_license") == "MIT", component.findtext("project_license")
assert component.findtext("metadata_license") == "MIT", component.findtext("metadata_license")
releases = [(r.get("version"), r.get("date")) for r in component.iter("release")]
news = re.findall(r"^## ([0-9.]+) \(([0-9-]+)\)$", open(sys.argv[2], encoding="utf-8").read(), re.M)
assert releases == news, (releases, news)
for release in component.iter("release"):
    assert release.findall("description/ul/li"), "a release without its items"
PY
# Both manual pages carry the version and its date.
for page in parcelwright parcelwright-batch; do
  th=$(zcat "$root/share/man/man1/$page.1.gz" | grep '^\.TH ')
  [[ $th == *" 1 \"$date\" \"Parcelwright $version\" "* ]] || fail "$page(1): $th"
done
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

# Parcelwright is the default opener of no type (it opens none by itself): not
# of unknown binaries, not of folders, not of text. A made-up type that a probe
# entry beside it claims shows that GIO and xdg-mime read that folder at all.
apps=$root/share/applications
cat >"$apps/pw-probe.desktop" <<'PROBE'
[Desktop Entry]
Type=Application
Name=Probe
Exec=true %F
MimeType=application/x-pw-probe;
PROBE
update-desktop-database "$apps"
mime_env=(env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION XDG_DATA_DIRS="$root/share"
          XDG_DATA_HOME="$work/data-home" XDG_CONFIG_HOME="$work/config-home" XDG_CONFIG_DIRS="$work/none")
mkdir -p "$work/data-home" "$work/config-home"
"${mime_env[@]}" gio mime application/x-pw-probe >"$work/gio.log" 2>&1
grep -q 'pw-probe.desktop' "$work/gio.log" || fail "gio does not see the package's applications: $(cat "$work/gio.log")"
[ "$("${mime_env[@]}" xdg-mime query default application/x-pw-probe)" = pw-probe.desktop ] \
  || fail "xdg-mime does not see the package's applications"
for type in application/octet-stream inode/directory text/plain application/zip; do
  "${mime_env[@]}" gio mime "$type" >"$work/gio.log" 2>&1 || true
  ! grep -qF "$app_id" "$work/gio.log" || fail "gio mime $type: $(cat "$work/gio.log")"
  answer=$("${mime_env[@]}" xdg-mime query default "$type" 2>&1 || true)
  [[ $answer != *"$app_id"* ]] || fail "xdg-mime query default $type: $answer"
  echo "gio mime $type: $(head -n 1 "$work/gio.log"); xdg-mime: ${answer:-none}"
done
echo "package .deb: every check passed"
