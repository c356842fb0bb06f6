#!/usr/bin/env bash
# The audio engine with a real microphone: a private sound server (pulse:
# PulseAudio, the default; pipewire: PipeWire with WirePlumber and
# pipewire-pulse, ALSA through pipewire-alsa) with a null sink, espeak-ng
# speaking into it while pelmo-record records its monitor; the files judged
# by sox, ffprobe, ffmpeg and mpg123; playback recorded back from the monitor;
# with PulseAudio, then the same without any sound server.
#   record-integration.sh [pulse|pipewire]
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
: "${PELMO_BIN:?PELMO_BIN must name the program folder of the build}"
server="${1:-pulse}"
case "$server" in
    pulse) source "$here/pulse-env.sh" ;;
    pipewire) source "$here/pipewire-env.sh" ;;
    *) echo "record-integration: unknown sound server '$server'" >&2; exit 2 ;;
esac
sound_start() { "${server}_start"; }
sound_stop() { "${server}_stop"; }
# Under ThreadSanitizer: libpulse and ALSA's plugins run threads of their own,
# uninstrumented, and ALSA loads and unloads its plugins as it goes.
export TSAN_OPTIONS="${TSAN_OPTIONS:-}:ignore_noninstrumented_modules=1"

work="$(mktemp -d)"
cleanup() {
    sound_stop
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    for f in "$work"/*.err; do
        [ -f "$f" ] && { echo "--- $f" >&2; grep -vi 'jack\|server socket\|request channel' "$f" >&2 || true; }
    done
    exit 1
}

seconds=4
espeak-ng -w "$work/speech.wav" \
    "Good morning. Today we read a story about a little fox who lived in the forest and liked to sing songs."

sound_start || fail "no $server sound server"

echo "== device checks with a sound server"
"$PELMO_BIN/audio_alsa_checks" --gtest_filter='WithServer.*' 2>"$work/checks.err" || fail "device checks"
pactl set-source-volume @DEFAULT_SOURCE@ 100%

echo "== recording ${seconds} s while espeak-ng speaks"
mkdir "$work/rec"
cd "$work/rec"
(sleep 0.2 && paplay --device=mic "$work/speech.wav") &
speaker=$!
"$PELMO_BIN/pelmo-record" --seconds "$seconds" >"$work/record.out" 2>"$work/record.err" ||
    fail "pelmo-record exited $?"
wait "$speaker" || true
grep -q '^pelmo-record: device 0 ' "$work/record.err" || fail "FindInputDevice did not pick device 0"
grep -Eq '^finished [0-9]+ ms after stop$' "$work/record.out" || fail "no stop-to-finished line"
cat "$work/record.out"

python3 - "$seconds" <<'PY' || fail "test.wav header or length"
import struct, sys
seconds = float(sys.argv[1])
data = open("test.wav", "rb").read()
riff, riff_size, wave, fmt, fmt_size = struct.unpack_from("<4sI4s4sI", data, 0)
tag, channels, rate, avg, align, bits, extra = struct.unpack_from("<HHIIHHH", data, 20)
data_id, d = struct.unpack_from("<4sI", data, 38)
expected = (b"RIFF", 38 + d + (d & 1), b"WAVE", b"fmt ", 18, 1, 1, 22050, 44100, 2, 16, 0, b"data")
got = (riff, riff_size, wave, fmt, fmt_size, tag, channels, rate, avg, align, bits, extra, data_id)
assert got == expected, got
assert len(data) == 46 + d + (d & 1), (len(data), d)
duration = d / 44100
print("test.wav: %d sample bytes, %.3f s" % (d, duration))
assert abs(duration - seconds) <= 0.1 * seconds, duration
PY

rms="$(sox test.wav -n stat 2>&1 | awk '/RMS +amplitude/ {print $3}')"
echo "test.wav RMS amplitude $rms"
python3 -c "import sys; sys.exit(0 if float('$rms') > 0.02 else 1)" || fail "no speech in test.wav (RMS $rms)"

probe="$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 test.mp3)"
[ "$probe" = "mp3,22050,1" ] || fail "test.mp3 is '$probe'"
mp3_samples=$(( $(ffmpeg -v error -i test.mp3 -f s16le -ac 1 - | wc -c) / 2 ))
wav_samples=$(( ($(stat -c %s test.wav) - 46) / 2 ))
echo "test.mp3 decodes to $mp3_samples samples, test.wav holds $wav_samples"
diff=$(( wav_samples - mp3_samples ))
[ "${diff#-}" -le 576 ] || fail "MP3 and WAV lengths differ by $diff samples"
mpg123 -q -w "$work/mpg123.wav" test.mp3 2>"$work/mpg123.err" || fail "mpg123 cannot decode test.mp3"

echo "== playing test.wav back into the sink"
parec --device=mic.monitor --rate=22050 --channels=1 --format=s16le --file-format=wav "$work/monitor.wav" &
recorder=$!
sleep 0.3
"$PELMO_BIN/pelmo-record" --play >"$work/play.out" 2>"$work/play.err" || fail "pelmo-record --play exited $?"
cat "$work/play.out"
sleep 0.3
kill "$recorder"
wait "$recorder" 2>/dev/null || true
rms="$(sox "$work/monitor.wav" -n stat 2>&1 | awk '/RMS +amplitude/ {print $3}')"
echo "monitor RMS amplitude during playback $rms"
python3 -c "import sys; sys.exit(0 if float('$rms') > 0.02 else 1)" || fail "playback was silent (RMS $rms)"

echo "== split stereo recording"
mkdir "$work/split"
cd "$work/split"
"$PELMO_BIN/pelmo-record" --seconds 2 --mode 2 >"$work/split.out" 2>"$work/split.err" || fail "--mode 2 exited $?"
for side in left right; do
    [ "$(soxi -c "test_$side.wav")" = 1 ] || fail "test_$side.wav is not mono"
    probe="$(ffprobe -v error -show_entries stream=sample_rate,channels -of csv=p=0 "test_$side.mp3")"
    [ "$probe" = "22050,1" ] || fail "test_$side.mp3 is '$probe'"
done
[ "$(stat -c %s test_left.wav)" = "$(stat -c %s test_right.wav)" ] || fail "the two sides differ in length"

echo "== a recording onto a full disk"
# A 64 KiB tmpfs as the working folder, in a mount namespace of its own so
# that it goes away with the process.
mkdir "$work/full"
if unshare --mount true 2>/dev/null; then
    status=0
    unshare --mount bash -c 'mount -t tmpfs -o size=64k tmpfs "$1" && cd "$1" &&
        exec "$2/pelmo-record" --seconds 3' _ "$work/full" "$PELMO_BIN" \
        >"$work/full.out" 2>"$work/full.err" || status=$?
    [ "$status" -eq 1 ] || fail "pelmo-record on a full disk exited $status"
    grep -q 'Write file failed\|Output file write error' "$work/full.err" || fail "no write error shown"
    grep -q '^pelmo-record: the recording was not written whole' "$work/full.err" ||
        fail "no closing line for the failed recording"
else
    echo "(skipped: no mount namespace without root)"
fi

if [ "$server" != pulse ]; then
    echo "1 passed, 0 failed"
    exit 0
fi

echo "== without a sound server"
sound_stop
no_sound="$here/../../support/with-sound"
"$no_sound" none "$PELMO_BIN/audio_alsa_checks" --gtest_filter='NoServer.*' 2>"$work/noserver.err" ||
    fail "no-server checks"
mkdir "$work/none"
cd "$work/none"
status=0
"$no_sound" none "$PELMO_BIN/pelmo-record" --seconds 1 >"$work/none.out" 2>"$work/none.err" || status=$?
[ "$status" -eq 1 ] || fail "pelmo-record without a server exited $status"
grep -q '^pelmo-record: device -1 ' "$work/none.err" || fail "FindInputDevice did not answer -1"
grep -q 'WAVEIN:[0-9a-f]*:.* waveInOpen()' "$work/none.err" || fail "no device error reported"

echo "1 passed, 0 failed"
