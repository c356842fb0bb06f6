#!/usr/bin/env bash
# A movie's sound is heard from its first frame, with no click: the player in
# its window (pelmo-player-host under Xvfb) plays a movie that starts a tone
# at once, into a private PulseAudio server's null sink, whose monitor is
# recorded while nobody touches the window.
#   movie_sound_test.sh MOVIE_FOLDER (holding tone.swf)
set -euo pipefail

: "${PELMO_BIN:?PELMO_BIN must name the program folder of the build}"
: "${PELMO_SOURCE_DIR:?}"
movies="$1"
source "$PELMO_SOURCE_DIR/tests/support/static-site.sh"
source "$PELMO_SOURCE_DIR/tests/audio/scripts/pulse-env.sh"

work="$(mktemp -d)"
cleanup() {
    # The player, its web processes and its X server are one process group.
    [ -n "${host_pid:-}" ] && kill -- "-$host_pid" 2>/dev/null || true
    [ -n "${site_pid:-}" ] && kill "$site_pid" 2>/dev/null || true
    pulse_stop
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    [ -f "$work/host.err" ] && tail -n 20 "$work/host.err" >&2
    exit 1
}

pulse_start || fail "no PulseAudio server"
mkdir "$work/www"
cp "$movies/tone.swf" "$work/www/"
static_site_start "$work/www" || fail "the movie's site did not start"
site_pid="$static_site_pid"
port="$static_site_port"

setsid "$PELMO_SOURCE_DIR/tests/support/with-xvfb" "$PELMO_BIN/pelmo-player-host" \
    "http://127.0.0.1:$port/tone.swf" < /dev/null > "$work/host.out" 2> "$work/host.err" &
host_pid=$!
for _ in $(seq 900); do
    grep -q tone "$work/host.out" && break
    kill -0 "$host_pid" 2> /dev/null || fail "the player ended"
    sleep 0.1
done
grep -q tone "$work/host.out" || fail "the movie did not start"

# The tone lasts four seconds from the first frame; a second and a half of
# the sink's monitor from now falls inside it.
timeout 1.5 parec --device=mic.monitor --rate=22050 --channels=1 --format=s16le \
    --latency-msec=20 --file-format=wav "$work/heard.wav" || true
rms="$(sox "$work/heard.wav" -n stat 2>&1 | awk '/RMS +amplitude/ {print $3}')"
echo "tone RMS amplitude on the sink: $rms (the movie's tone: about 0.26)"
# At least 1000 of a 16-bit sample's 32768.
python3 -c "import sys; sys.exit(0 if float('${rms:-0}') > 1000 / 32768 else 1)" ||
    fail "the movie's sound was not heard without a click (RMS ${rms:-none})"
echo "movie sound: heard from the first frame"
