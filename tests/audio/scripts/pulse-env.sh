# A private PulseAudio daemon with a null sink "mic" whose monitor is the
# default source: a real microphone on a machine without sound hardware.
# Source this file, then call pulse_start and (in a trap) pulse_stop.
# ALSA's default is the daemon, through ALSA's configuration of its own.

source "$(dirname "${BASH_SOURCE[0]}")/../../support/private-alsa.sh"

pulse_start() {
    PULSE_TMP="$(mktemp -d)"
    export XDG_RUNTIME_DIR="$PULSE_TMP/run"
    export HOME="$PULSE_TMP/home"
    export PULSE_STATE_PATH="$PULSE_TMP/state"
    mkdir -p -m 700 "$XDG_RUNTIME_DIR" "$HOME" "$PULSE_STATE_PATH"
    # No D-Bus, no autospawn of a second daemon by the clients.
    unset DBUS_SESSION_BUS_ADDRESS
    export PULSE_CLIENTCONFIG="$PULSE_TMP/client.conf"
    echo "autospawn = no" >"$PULSE_CLIENTCONFIG"
    unset PULSE_SERVER
    private_alsa_config "$PULSE_TMP" /usr/share/alsa/alsa.conf.d/50-pulseaudio.conf \
        /usr/share/alsa/pulse-alsa.conf

    pulseaudio --daemonize=yes -n --exit-idle-time=-1 --disallow-exit \
        --use-pid-file=yes --log-target=file:"$PULSE_TMP/pulse.log" \
        -L module-native-protocol-unix \
        -L "module-null-sink sink_name=mic rate=22050 channels=1" || return 1
    local tries=0
    until pactl info >/dev/null 2>&1; do
        tries=$((tries + 1))
        if [ "$tries" -gt 100 ]; then
            echo "pulse-env: daemon did not answer" >&2
            return 1
        fi
        sleep 0.1
    done
    PULSE_PID="$(cat "$XDG_RUNTIME_DIR/pulse/pid")"
    # Named, so that a command given another XDG_RUNTIME_DIR (a compositor's)
    # still reaches this daemon.
    export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
    # The sound environment is made: with-xvfb and with-mutter keep it.
    export PELMO_SOUND=pulse
    pactl set-default-sink mic
    pactl set-default-source mic.monitor
    # A silent stream keeps the sink running, so the first capture period
    # does not wait for the sink to wake up.
    pacat --playback --rate=22050 --channels=1 --format=s16le --latency-msec=20 --device=mic /dev/zero &
    PULSE_SILENCE_PID=$!
    # Until the sink has run for a while, a new capture stream waits about a
    # second for its first period: wait for it, then warm up with one capture.
    tries=0
    until pactl list short sinks | grep -q RUNNING; do
        tries=$((tries + 1))
        [ "$tries" -gt 100 ] && break
        sleep 0.1
    done
    if [ -n "${PELMO_BIN:-}" ] && [ -x "$PELMO_BIN/pelmo-record" ]; then
        (cd "$PULSE_TMP" && "$PELMO_BIN/pelmo-record" --seconds 1 >/dev/null 2>&1) || true
        rm -f "$PULSE_TMP"/test.wav "$PULSE_TMP"/test.mp3
    else
        sleep 2
    fi
    return 0
}

pulse_stop() {
    if [ -n "${PULSE_SILENCE_PID:-}" ]; then
        kill "$PULSE_SILENCE_PID" 2>/dev/null || true
        wait "$PULSE_SILENCE_PID" 2>/dev/null || true
    fi
    if [ -n "${PULSE_PID:-}" ]; then
        kill "$PULSE_PID" 2>/dev/null || true
        for _ in $(seq 50); do
            kill -0 "$PULSE_PID" 2>/dev/null || break
            sleep 0.1
        done
        kill -9 "$PULSE_PID" 2>/dev/null || true
    fi
    if [ -n "${PULSE_TMP:-}" ]; then
        rm -rf "$PULSE_TMP"
    fi
    unset PULSE_SERVER ALSA_CONFIG_PATH PELMO_SOUND
    PULSE_PID= PULSE_SILENCE_PID= PULSE_TMP=
}
