# A private PipeWire (with WirePlumber and pipewire-pulse, as on Debian's
# desktop) with a null sink "mic"; the default source is a remapped source
# of its monitor, so that mixer changes reach the recording as on a real
# microphone. ALSA's default reaches PipeWire through pipewire-alsa's plugin
# and configuration, unpacked by scripts/setup (the package conflicts with
# pulseaudio). The same functions as pulse-env.sh: source this file, then
# call pipewire_start and (in a trap) pipewire_stop.

pipewire_alsa_dir() {
    local root
    root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
    echo "${PELMO_PIPEWIRE_ALSA:-$root/build/deps/pipewire-alsa}"
}

pipewire_start() {
    local alsa lib
    alsa="$(pipewire_alsa_dir)"
    lib="$(find "$alsa" -name libasound_module_pcm_pipewire.so -print -quit 2>/dev/null)"
    if [ -z "$lib" ]; then
        echo "pipewire-env: no unpacked pipewire-alsa in $alsa (run scripts/setup)" >&2
        return 1
    fi
    PW_TMP="$(mktemp -d)"
    export XDG_RUNTIME_DIR="$PW_TMP/run"
    export HOME="$PW_TMP/home"
    export XDG_CONFIG_HOME="$PW_TMP/config" XDG_STATE_HOME="$PW_TMP/state"
    mkdir -p -m 700 "$XDG_RUNTIME_DIR" "$HOME" "$XDG_CONFIG_HOME" "$XDG_STATE_HOME"
    unset PULSE_SERVER PULSE_CLIENTCONFIG
    # pactl and paplay talk to pipewire-pulse; no client may start a daemon.
    export PULSE_CLIENTCONFIG="$PW_TMP/client.conf"
    echo "autospawn = no" >"$PULSE_CLIENTCONFIG"

    # The plugin from the unpacked package, then its two files, read after
    # the system's configuration so that their default wins.
    cat >"$PW_TMP/plugin.conf" <<CONF
pcm_type.pipewire { lib "$lib" }
ctl_type.pipewire { lib "$(dirname "$lib")/libasound_module_ctl_pipewire.so" }
CONF
    local conf="$alsa/usr/share/alsa/alsa.conf.d"
    export ALSA_CONFIG_PATH="/usr/share/alsa/alsa.conf:$PW_TMP/plugin.conf:$conf/50-pipewire.conf:$conf/99-pipewire-default.conf"

    # WirePlumber ends without a session bus; the daemons share this one.
    cat >"$PW_TMP/daemons.sh" <<'SH'
pipewire &
echo $! >"$PW_TMP/pids"
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break; sleep 0.05; done
wireplumber &
echo $! >>"$PW_TMP/pids"
pipewire-pulse &
echo $! >>"$PW_TMP/pids"
wait
SH
    PW_TMP="$PW_TMP" dbus-run-session -- bash "$PW_TMP/daemons.sh" >"$PW_TMP/daemons.log" 2>&1 &
    PW_SESSION_PID=$!
    # The sound environment is made: with-xvfb and with-mutter keep it.
    export PELMO_SOUND=pipewire
    local tries=0
    until pactl info >/dev/null 2>&1; do
        tries=$((tries + 1))
        if [ "$tries" -gt 100 ]; then
            echo "pipewire-env: pipewire-pulse did not answer" >&2
            cat "$PW_TMP/daemons.log" >&2
            return 1
        fi
        sleep 0.1
    done
    pactl load-module module-null-sink sink_name=mic rate=22050 channels=1 \
        sink_properties=device.description=mic >/dev/null || return 1
    pactl load-module module-remap-source master=mic.monitor source_name=microphone channels=1 \
        source_properties=device.description=microphone >/dev/null || return 1
    # WirePlumber takes a moment to see the new nodes.
    tries=0
    until pactl set-default-sink mic 2>/dev/null && pactl set-default-source microphone 2>/dev/null &&
        pactl get-default-source 2>/dev/null | grep -qx microphone; do
        tries=$((tries + 1))
        if [ "$tries" -gt 100 ]; then
            echo "pipewire-env: the null sink did not appear" >&2
            return 1
        fi
        sleep 0.1
    done
    # As with PulseAudio: a silent stream keeps the sink running, and one
    # warm-up capture.
    pacat --playback --rate=22050 --channels=1 --format=s16le --latency-msec=20 --device=mic /dev/zero &
    PW_SILENCE_PID=$!
    if [ -n "${PELMO_BIN:-}" ] && [ -x "$PELMO_BIN/pelmo-record" ]; then
        (cd "$PW_TMP" && "$PELMO_BIN/pelmo-record" --seconds 1 >/dev/null 2>&1) || true
        rm -f "$PW_TMP"/test.wav "$PW_TMP"/test.mp3
    else
        sleep 1
    fi
    return 0
}

pipewire_stop() {
    local pid
    if [ -n "${PW_SILENCE_PID:-}" ]; then
        kill "$PW_SILENCE_PID" 2>/dev/null || true
        wait "$PW_SILENCE_PID" 2>/dev/null || true
    fi
    if [ -n "${PW_TMP:-}" ] && [ -f "$PW_TMP/pids" ]; then
        for pid in $(tac "$PW_TMP/pids"); do
            kill "$pid" 2>/dev/null || true
        done
    fi
    if [ -n "${PW_SESSION_PID:-}" ]; then
        for _ in $(seq 50); do
            kill -0 "$PW_SESSION_PID" 2>/dev/null || break
            sleep 0.1
        done
        kill "$PW_SESSION_PID" 2>/dev/null || true
        wait "$PW_SESSION_PID" 2>/dev/null || true
    fi
    if [ -n "${PW_TMP:-}" ]; then
        rm -rf "$PW_TMP"
    fi
    unset ALSA_CONFIG_PATH PELMO_SOUND
    PW_TMP= PW_SESSION_PID= PW_SILENCE_PID=
}
