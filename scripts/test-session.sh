#!/usr/bin/env bash
# Runs a command inside a private desktop session for the tests: a session bus with an unlocked
# GNOME Keyring, an Xvfb display with the openbox window manager, and a PulseAudio server whose
# default source hears a test tone. Everything lives in a temporary folder and ends with the
# command; the user's own keyring, display and sound server are never touched.
set -euo pipefail

if [ -z "${DICTANE_TEST_SESSION_INNER:-}" ]; then
    root=$(mktemp -d /tmp/dictane-test-session.XXXXXX)
    trap 'rm -rf "$root"' EXIT
    mkdir -p "$root"/{home,data,config,cache,state,runtime}
    chmod 700 "$root/runtime"
    export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config"
    export XDG_CACHE_HOME="$root/cache" XDG_STATE_HOME="$root/state" XDG_RUNTIME_DIR="$root/runtime"
    export DICTANE_TEST_SESSION_INNER=1 DICTANE_TEST_SESSION_ROOT="$root"
    unset DISPLAY WAYLAND_DISPLAY PULSE_SERVER DBUS_SESSION_BUS_ADDRESS
    # A desktop session speaks UTF-8, also where the caller's shell has no locale (su, a bare
    # machine): xdotool finds the windows by their German titles only in it.
    [ "$(locale charmap 2>/dev/null)" = UTF-8 ] || export LC_ALL=C.UTF-8
    status=0
    dbus-run-session -- "$0" "$@" || status=$?
    exit $status
fi

root="$DICTANE_TEST_SESSION_ROOT"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    pulseaudio --kill 2>/dev/null || true
    wait 2>/dev/null || true
}
trap cleanup EXIT

# Key store: a login keyring with a known password, unlocked.
eval "$(printf 'dictane-test' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null || true

# Display and window manager.
for n in $(seq 91 120); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
done
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >"$root/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY="$display"
for _ in $(seq 1 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
openbox --sm-disable >"$root/openbox.log" 2>&1 &
pids+=($!)
# A test holds the window manager up for a moment, as on a busy machine.
export DICTANE_TEST_WM_PID=$!
# Services the bus starts later (the key store's password prompt) open their windows here too.
dbus-update-activation-environment DISPLAY >/dev/null 2>&1 || true

# Sound: a null sink whose monitor is the default source, with a tone playing into it at low
# latency, so that a recording hears a steady 440 Hz tone delivered in small fragments.
pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n \
    -L "module-native-protocol-unix" \
    -L "module-null-sink sink_name=dictane_test_sink rate=48000" \
    -L "module-always-sink" >"$root/pulse.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 200); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
pactl set-default-sink dictane_test_sink >/dev/null 2>&1 || true
pactl set-default-source dictane_test_sink.monitor >/dev/null 2>&1 || true
tone="$root/tone.wav"
sox -n -r 48000 -c 1 -b 16 "$tone" synth 600 sine 440 vol 0.5 2>/dev/null || true
if [ -s "$tone" ]; then
    # Played again and again, so that tests late in a long run still hear it; ends with the server
    # or when the loop is told to stop.
    (
        trap 'kill "$player" 2>/dev/null; wait "$player"; exit 0' TERM
        while :; do
            paplay --latency-msec=20 "$tone" &
            player=$!
            wait "$player" || break
        done
    ) >/dev/null 2>&1 &
    pids+=($!)
    # The tests may start once the tone reaches the sink.
    for _ in $(seq 1 100); do
        [ -n "$(pactl list short sink-inputs 2>/dev/null)" ] && break
        sleep 0.05
    done
fi

"$@"
