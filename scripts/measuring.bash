# Sourced by the measuring scripts.

# A scratch folder $work (removed on exit) and a PulseAudio daemon of its own
# there with a null sink "korvane", stopped on exit. NAME names the script in
# its error line. Usage: start_null_sink_server NAME
start_null_sink_server() {
    work="$(mktemp -d)"
    pulse_pid=""
    trap '[[ -n "$pulse_pid" ]] && kill "$pulse_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
    chmod 700 "$work"
    XDG_RUNTIME_DIR="$work" HOME="$work" pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
        --disable-shm=yes -L "module-native-protocol-unix auth-anonymous=1" \
        -L "module-null-sink sink_name=korvane rate=44100 channels=2" 2>"$work/pulse.log" &
    pulse_pid=$!
    for _ in $(seq 50); do [[ -S "$work/pulse/native" ]] && break; sleep 0.1; done
    [[ -S "$work/pulse/native" ]] || { echo "$1: the PulseAudio daemon did not start" >&2; exit 1; }
}

# Xvfb has no window manager, so --fullscreen is a wish nobody grants: puts
# the window of process PID over the whole 1280 x 720 screen itself, the
# same for any build. NAME names the script in its error line.
# Usage: fill_screen NAME PID
fill_screen() {
    timeout 20 xdotool search --sync --all --limit 1 --pid "$2" --name "^Korvane R" windowmove 0 0 windowsize 1280 720 \
        >/dev/null 2>&1 || { echo "$1: the window of process $2 did not show" >&2; kill "$2" 2>/dev/null; exit 1; }
}
