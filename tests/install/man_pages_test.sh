#!/usr/bin/env bash
# Each program's manual page describes every option its --help prints, with
# the option's argument, in its OPTIONS section.
# Usage: man_pages_test.sh PAGES_DIR PROGRAM...
set -euo pipefail
pages="$1"; shift

fail=0
# The options' tags as --help prints them: "-h, --help", "--device <NAME|N>".
help_tags() {
    "$1" --help | sed -nE 's/^  (-[^ ].*[^ ])  +.*$/\1/p; s/^  (-[^ ]*( [^ ]+)?)$/\1/p'
}
# The tags of the page's OPTIONS section (the line after each .TP), as plain
# text without fonts, quotes or spaces: "-h,--help", "--deviceNAME|N".
man_tags() {
    sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$1" | awk 'tp { print; tp = 0 } /^\.TP/ { tp = 1 }' |
        sed -E -e 's/^\.[A-Z]+ //' -e 's/\\f[RBIP]//g' -e 's/\\-/-/g' -e 's/["[:space:]]//g'
}
for program in "$@"; do
    name="$(basename "$program")"
    page="$pages/$name.1"
    [[ -f "$page" ]] || { echo "man_pages_test: no page $page" >&2; exit 1; }
    tags="$(man_tags "$page")"
    count=0 before=$fail
    while IFS= read -r tag; do
        count=$((count + 1))
        arg="$(sed -nE 's/^.* <?([A-Z][A-Za-z|]*)>?$/\1/p' <<<"$tag")"
        for option in $(grep -oE -- '--?[a-z][a-z-]*' <<<"$tag"); do
            # The option as a whole word of a tag, followed by its argument if it takes one.
            if ! grep -qE -- "(^|,)${option}${arg}(,|$)" <<<"$tags"; then
                echo "man_pages_test: $name.1 does not describe '$option${arg:+ $arg}' (--help: '$tag')" >&2
                fail=1
            fi
        done
    done < <(help_tags "$program")
    [[ $count -gt 0 ]] || { echo "man_pages_test: $name --help printed no options" >&2; exit 1; }
    [[ $fail -ne $before ]] || echo "man_pages_test: $name.1 describes all $count options of $name --help"
done
exit $fail
