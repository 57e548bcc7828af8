#!/usr/bin/env bash
# Installs a build under /usr in a scratch DESTDIR, as a package build does,
# and checks what lands there with the desktop's own validators. Needs no
# root and no network.
set -euo pipefail
build="$1"
id=io.github.korvane.korvane

fail() { echo "install_test: $*" >&2; exit 1; }

dest="$(mktemp -d)"
trap 'rm -rf "$dest"' EXIT
DESTDIR="$dest" cmake --install "$build" --prefix /usr >/dev/null
usr="$dest/usr"

expected="bin/korvane
bin/korvane-analyse
share/applications/$id.desktop
share/doc/korvane/README.md
share/doc/korvane/changelog.gz
share/doc/korvane/copyright
share/doc/korvane/docs/architecture.md
share/doc/korvane/docs/screenshot-sources.png
share/doc/korvane/docs/screenshot-watching.png
share/doc/korvane/docs/video-still.png
share/doc/korvane/docs/screenshot.png
share/icons/hicolor/scalable/apps/$id.svg
share/man/man1/korvane-analyse.1.gz
share/man/man1/korvane.1.gz
share/metainfo/$id.metainfo.xml"
# The window's video module, in the program's own library folder.
module="$(cd "$dest" && find . -name korvane-video.so | sed 's|^\./||')"
[[ "$module" == usr/lib*/korvane/modules/korvane-video.so ]] || fail "the video module is not in lib/korvane/modules: $module"
installed="$(cd "$dest" && find . -type f -o -type l | sed 's|^\./||' | grep -vx "$module" | LC_ALL=C sort)"
[[ "$installed" == "$(echo "$expected" | sed 's|^|usr/|' | LC_ALL=C sort)" ]] ||
    fail "installed files differ from the expected ones:"$'\n'"$installed"
for program in korvane korvane-analyse; do
    [[ -x "$usr/bin/$program" ]] || fail "bin/$program is not executable"
done
# The window maps FFmpeg's libraries only when a video is asked for.
! ldd "$usr/bin/korvane" | grep -E 'lib(av|sw)[a-z]*\.so' || fail "the installed korvane links FFmpeg's libraries"
ldd "$usr/${module#usr/}" | grep -q 'libavcodec' || fail "the video module does not link FFmpeg"
usage="$("$usr/bin/korvane-analyse" --help)" || fail "the installed korvane-analyse does not run"
[[ "$usage" == "usage: korvane-analyse "* ]] || fail "the installed korvane-analyse printed: $usage"

# One id ties the menu entry, its icon and the software-centre entry together.
desktop="$usr/share/applications/$id.desktop"
grep -qx "Icon=$id" "$desktop" || fail "the desktop entry names another icon"
grep -qx "Exec=korvane %f" "$desktop" || fail "the desktop entry starts another program, or passes no file"
# A file manager offers to open sound files with it, and the software centre knows.
for type in audio/x-wav audio/flac audio/mpeg audio/x-vorbis+ogg; do
    grep -q "^MimeType=.*$type;" "$desktop" || fail "the desktop entry does not take $type"
    grep -q "<mediatype>$type</mediatype>" "$usr/share/metainfo/$id.metainfo.xml" || fail "the metainfo does not name $type"
done
out="$(desktop-file-validate "$desktop" 2>&1)" || fail "desktop-file-validate: $out"
[[ -z "$out" ]] || fail "desktop-file-validate: $out"
out="$(appstreamcli validate --no-net --pedantic "$usr/share/metainfo/$id.metainfo.xml" 2>&1)" ||
    fail "appstreamcli validate: $out"
! grep -q '^ *[EWIP]: ' <<<"$out" || fail "appstreamcli validate: $out"
# The tree as a whole: the metainfo's launchable must be the installed desktop entry.
out="$(appstreamcli validate-tree --no-net --pedantic "$usr" 2>&1)" || fail "appstreamcli validate-tree: $out"
out="$(xmllint --noout "$usr/share/icons/hicolor/scalable/apps/$id.svg" 2>&1)" || fail "icon: $out"
grep -q '<svg ' "$usr/share/icons/hicolor/scalable/apps/$id.svg" || fail "the icon is not an SVG picture"

# The README links nothing the package lacks.
doc="$usr/share/doc/korvane"
while read -r link; do
    [[ "$link" == http* || "$link" == \#* ]] && continue
    [[ -e "$doc/${link%%#*}" ]] || fail "README.md links $link, which the package does not ship"
done < <(grep -o '](\([^)]*\))' "$doc/README.md" | sed 's/^](//; s/)$//' || true)

for page in korvane korvane-analyse; do
    out="$(zcat "$usr/share/man/man1/$page.1.gz" | groff -man -Tutf8 -ww -z 2>&1)" || fail "$page.1: $out"
    [[ -z "$out" ]] || fail "$page.1 renders with warnings: $out"
done
echo "install_test: all installed files are in place and valid"
