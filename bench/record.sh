#!/usr/bin/env bash
# The audio engine on a real (null-sink) microphone, on each sound server in
# PELMO_BENCH_SERVERS (default "pulse pipewire"): CPU time of a 60 s capture
# into test.wav and test.mp3 while espeak-ng speaks, as user + system seconds
# per second of recorded audio, and the time from Stop to the finished files
# over PELMO_BENCH_RUNS captures of 3 s (default 20), each file checked.
# Builds an optimised tree (PELMO_BENCH_BUILD, default build/bench); exits 1
# when a goal is missed. Goals: at most 0.05 s CPU per second of audio; a
# median stop-to-finished latency of at most 150 ms.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/build.sh"
runs="${PELMO_BENCH_RUNS:-20}"
servers="${PELMO_BENCH_SERVERS:-pulse pipewire}"
seconds=60

bench_build pelmo-record lame_enc
export PELMO_BIN="$build/bin"

source "$root/tests/audio/scripts/pulse-env.sh"
source "$root/tests/audio/scripts/pipewire-env.sh"
work="$(mktemp -d)"
server=""
cleanup() {
    [ -n "$server" ] && "${server}_stop"
    rm -rf "$work"
}
trap cleanup EXIT

text="Once upon a time a little fox lived at the edge of a great green forest. \
Every morning she ran down to the river to drink and to watch the fish."
speech=""
for _ in $(seq 1 12); do speech="$speech $text"; done
espeak-ng -s 150 -w "$work/speech.wav" "$speech"

status=0
for server in $servers; do
    "${server}_start"
    mkdir -p "$work/$server"
    cd "$work/$server"
    paplay --device=mic "$work/speech.wav" &
    speaker=$!
    /usr/bin/time -f "%U %S" -o cpu.txt "$PELMO_BIN/pelmo-record" --seconds "$seconds" \
        >long.out 2>/dev/null
    kill "$speaker" 2>/dev/null || true
    wait "$speaker" 2>/dev/null || true
    read -r user system <cpu.txt
    audio="$(python3 -c "import os; print((os.path.getsize('test.wav') - 46) / 44100)")"
    mp3="$(stat -c %s test.mp3)"

    # Each stop's files: the WAV header matches its data, and the MP3 decodes
    # to as many samples as the WAV holds, give or take the frame the encoder
    # keeps back.
    for _ in $(seq 1 "$runs"); do
        "$PELMO_BIN/pelmo-record" --seconds 3 2>/dev/null |
            sed -n 's/^finished \([0-9]*\) ms after stop$/\1/p'
        python3 - <<'PY' >>files.txt
import os, struct
data = open("test.wav", "rb").read()
d = struct.unpack_from("<I", data, 42)[0]
ok = struct.unpack_from("<I", data, 4)[0] == 38 + d + (d & 1) and len(data) == 46 + d + (d & 1)
print("ok" if ok else "bad header", d // 2)
PY
        mp3_samples=$(($(ffmpeg -v error -i test.mp3 -f s16le -ac 1 - | wc -c) / 2))
        echo "mp3 $mp3_samples" >>files.txt
    done >latency.txt

    python3 - "$server" "$user" "$system" "$audio" "$mp3" latency.txt files.txt <<'PY' || status=1
import statistics, sys
server = sys.argv[1]
user, system, audio = float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
mp3 = int(sys.argv[5])
latencies = [int(line) for line in open(sys.argv[6]) if line.strip()]
lines = [line.split() for line in open(sys.argv[7])]
wavs = [l for l in lines if l[0] != "mp3"]
mp3s = [int(l[1]) for l in lines if l[0] == "mp3"]
bad = sum(1 for w, m in zip(wavs, mp3s) if w[0] != "ok" or abs(int(w[-1]) - m) > 576)
seconds = [int(w[-1]) / 22050 for w in wavs]
cpu = (user + system) / audio
q = statistics.quantiles(latencies, n=4) if len(latencies) > 1 else latencies * 3
print("[%s] 60 s capture: %.2f s of audio in test.wav, %d bytes of test.mp3" % (server, audio, mp3))
print("[%s] CPU: user %.2f s + system %.2f s = %.4f s per second of audio (goal <= 0.05)"
      % (server, user, system, cpu))
print("[%s] stop to finished files over %d stops: min %d, quartiles %d / %d / %d, max %d ms (goal: median <= 150)"
      % (server, len(latencies), min(latencies), q[0], statistics.median(latencies), q[2], max(latencies)))
print("[%s] 3 s captures hold %.3f-%.3f s; files with a wrong header or MP3 length: %d of %d"
      % (server, min(seconds), max(seconds), bad, len(wavs)))
ok = cpu <= 0.05 and latencies and statistics.median(latencies) <= 150 and bad == 0
print("[%s] %s" % (server, "goals met" if ok else "GOAL MISSED"))
sys.exit(0 if ok else 1)
PY
    cd "$work"
    "${server}_stop"
done
server=""
exit "$status"
