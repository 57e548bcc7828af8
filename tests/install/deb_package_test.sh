#!/usr/bin/env bash
# Builds the Debian package from a build into a scratch folder and checks
# that its dependencies come from the libraries the programs link and that
# it carries the installed tree, and that lintian finds nothing wrong with it.
set -euo pipefail
build="$1"

fail() { echo "deb_package_test: $*" >&2; exit 1; }

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
log="$(cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" 2>&1)" || fail "cpack: $log"
debs=("$out"/korvane_*_*.deb)
[[ ${#debs[@]} -eq 1 && -f "${debs[0]}" ]] || fail "no single package in $out: $log"
deb="${debs[0]}"

depends="$(dpkg-deb -f "$deb" Depends)"
# The package names alone, one space either side of each.
names=" $(tr ',|' '\n\n' <<<"$depends" | sed -e 's/(.*)//' -e 's/ //g' | tr '\n' ' ') "
for lib in libasound2 libsndfile1 libqt6widgets6 libqt6gui6 libqt6core6 libc6; do
    [[ "$names" == *" $lib "* ]] || fail "Depends lacks $lib: $depends"
done
[[ "$(dpkg-deb -f "$deb" Package)" == korvane ]] || fail "the package is not named korvane"

files="$(dpkg-deb -c "$deb" | awk '{print $6}')"
for f in ./usr/bin/korvane ./usr/bin/korvane-analyse ./usr/share/applications/io.github.korvane.korvane.desktop \
         ./usr/share/metainfo/io.github.korvane.korvane.metainfo.xml ./usr/share/man/man1/korvane.1.gz ./usr/share/doc/korvane/copyright ./usr/share/doc/korvane/changelog.gz; do
    grep -qx "$f" <<<"$files" || fail "the package lacks $f"
done

# What Debian's own checker says: no error and no warning. What it may still
# say for information is printed.
report="$(lintian --info --display-info --tag-display-limit 0 "$deb" 2>&1)" || fail "lintian: $report"
if grep -E '^[EW]: ' <<<"$report"; then fail "lintian reports errors or warnings"; fi
echo "deb_package_test: $(basename "$deb") depends on $depends"
[[ -z "$report" ]] || echo "lintian: $report"
