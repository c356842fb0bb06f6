#!/usr/bin/env bash
# The audio engine on a real (PulseAudio null-sink) microphone: CPU time of a
# 60 s capture into test.wav and test.mp3 while espeak-ng speaks, as user +
# system seconds per second of recorded audio, and the time from Stop to the
# finished files over PELMO_BENCH_RUNS captures of 3 s (default 10).
# Builds an optimised tree (PELMO_BENCH_BUILD, default build/bench); exits 1
# when a goal is missed. Goals: at most 0.05 s CPU per second of audio; every
# stop-to-finished latency at most 500 ms.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${PELMO_BENCH_BUILD:-$root/build/bench}"
runs="${PELMO_BENCH_RUNS:-10}"
seconds=60

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMO_BUILD_TESTS=OFF \
    -DPELMO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target pelmo-record lame_enc >/dev/null
export PELMO_BIN="$build/bin"

source "$root/tests/audio/scripts/pulse-env.sh"
work="$(mktemp -d)"
cleanup() {
    pulse_stop
    rm -rf "$work"
}
trap cleanup EXIT
pulse_start

text="Once upon a time a little fox lived at the edge of a great green forest. \
Every morning she ran down to the river to drink and to watch the fish."
speech=""
for _ in $(seq 1 12); do speech="$speech $text"; done
espeak-ng -s 150 -w "$work/speech.wav" "$speech"

cd "$work"
paplay --device=mic "$work/speech.wav" &
speaker=$!
/usr/bin/time -f "%U %S" -o "$work/cpu.txt" "$PELMO_BIN/pelmo-record" --seconds "$seconds" \
    >"$work/long.out" 2>/dev/null
kill "$speaker" 2>/dev/null || true
wait "$speaker" 2>/dev/null || true
read -r user system <"$work/cpu.txt"
audio="$(python3 -c "import os; print((os.path.getsize('test.wav') - 46) / 44100)")"
mp3="$(stat -c %s test.mp3)"

for _ in $(seq 1 "$runs"); do
    "$PELMO_BIN/pelmo-record" --seconds 3 2>/dev/null | sed -n 's/^finished \([0-9]*\) ms after stop$/\1/p'
done >"$work/latency.txt"

python3 - "$user" "$system" "$audio" "$mp3" "$work/latency.txt" <<'PY'
import statistics, sys
user, system, audio = float(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
mp3 = int(sys.argv[4])
latencies = [int(line) for line in open(sys.argv[5]) if line.strip()]
cpu = (user + system) / audio
print("60 s capture: %.2f s of audio in test.wav, %d bytes of test.mp3" % (audio, mp3))
print("CPU: user %.2f s + system %.2f s = %.4f s per second of audio (goal <= 0.05)" % (user, system, cpu))
print("stop to finished files over %d runs: min %d ms, median %d ms, max %d ms (goal <= 500)"
      % (len(latencies), min(latencies), statistics.median(latencies), max(latencies)))
ok = cpu <= 0.05 and latencies and max(latencies) <= 500
print("goals met" if ok else "GOAL MISSED")
sys.exit(0 if ok else 1)
PY
