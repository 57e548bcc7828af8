#!/usr/bin/env bash
# A user's own settings neither steer the tests nor are touched by them: the
# program's end-to-end tests run through the scratch-home launcher from a
# home whose settings file differs from the defaults in every key, pass, and
# leave that home byte for byte as it was.
# Usage: user_home_test.sh SCRATCH_HOME E2E_TEST_BINARY
set -euo pipefail
launcher="$1" e2e="$2"

home="$(mktemp -d "${TMPDIR:-/tmp}/korvane-user-home.XXXXXXXX")"
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.config/korvane" "$home/Music"
cat > "$home/.config/korvane/korvane.ini" <<'INI'
[korvane]
version=1

[window]
geometry=@ByteArray(not a geometry)

[checks]
stereoSpec_check=false
sono_check=false
Hz_check=true
dB_check=true
col_check=false
boostHi_check=true
fps_Check=false
rot8_check=true

[view]
scale=1

[camera]
zoom=-40
yaw=123
panX=0.5
panY=-0.5

[audio]
device=a device that is gone
INI
before="$(cd "$home" && find . -printf '%p %s %T@\n' | sort; sha256sum .config/korvane/korvane.ini)"

env -u XDG_CONFIG_HOME HOME="$home" "$launcher" "$e2e" --gtest_filter='Program.*'

after="$(cd "$home" && find . -printf '%p %s %T@\n' | sort; sha256sum .config/korvane/korvane.ini)"
if [[ "$before" != "$after" ]]; then
    echo "user_home_test: the tests changed the user's home:" >&2
    diff <(echo "$before") <(echo "$after") >&2 || true
    exit 1
fi
echo "the user's home is unchanged"
