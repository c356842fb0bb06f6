#!/usr/bin/env bash
# Encoding speed of lame_enc.so against the lame command: 60 s of 22050 Hz mono
# speech (espeak-ng), 64 kbit/s CBR without bit reservoir, through the client's
# binding in 4096-byte capture buffers versus `lame -r -s 22.05 -m m -b 64 --nores`.
# Builds an optimised tree (PELMO_BENCH_BUILD, default build/bench), runs both
# PELMO_BENCH_RUNS times (default 20) and prints the timings and the speed ratio;
# exits 1 below the goal. Goal: lame_enc.so at 0.9x lame's speed or better.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/build.sh"
runs="${PELMO_BENCH_RUNS:-20}"

bench_build bench_encode_raw lame_enc

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

text="Once upon a time a little fox lived at the edge of a great green forest. \
Every morning she ran down to the river to drink and to watch the fish. \
One day she met an old turtle who told her stories about the sea."
speech=""
for _ in $(seq 1 12); do speech="$speech $text"; done
espeak-ng -s 150 -w "$work/speech.wav" "$speech"  # about 3 minutes, cut to 60 s
# Exactly 60 s of 16-bit mono at 22050 Hz, padded with silence if the speech is shorter.
sox -V1 "$work/speech.wav" -r 22050 -c 1 -b 16 -e signed-integer -t raw "$work/speech.raw" \
    pad 0 60 trim 0 60
bytes="$(stat -c %s "$work/speech.raw")"
echo "input: $bytes bytes = $((bytes / 44100)) s of 22050 Hz mono speech"

# The two commands alternate run by run, so that load from elsewhere hits both alike;
# medians of wall and CPU time (user + system of the child).
python3 - "$runs" \
    "$build/bin/bench_encode_raw $work/speech.raw $work/ours.mp3" \
    "lame --quiet -r -s 22.05 -m m -b 64 --nores $work/speech.raw $work/lame.mp3" \
    "lame --quiet -q 4 -r -s 22.05 -m m -b 64 --nores $work/speech.raw $work/lame-q4.mp3" <<'PY'
import os, shlex, statistics, subprocess, sys, time
runs = int(sys.argv[1])
commands = {"lame_enc.so": shlex.split(sys.argv[2]), "lame": shlex.split(sys.argv[3]),
            "lame -q 4": shlex.split(sys.argv[4])}
def once(command):
    before, start = os.times(), time.perf_counter()
    subprocess.run(command, check=True, stderr=subprocess.DEVNULL)
    wall, after = time.perf_counter() - start, os.times()
    return wall, (after.children_user - before.children_user) + (after.children_system - before.children_system)
for command in list(commands.values()) * 2:  # warm-up
    once(command)
times = {name: [] for name in commands}
for i in range(runs):
    order = list(commands.items())
    for name, command in (order if i % 2 == 0 else order[::-1]):
        times[name].append(once(command))
for name, samples in times.items():
    walls, cpus = [w for w, _ in samples], [c for _, c in samples]
    print(f"{name:12} wall median {statistics.median(walls) * 1000:6.1f} ms (min {min(walls) * 1000:6.1f}),"
          f" CPU median {statistics.median(cpus) * 1000:6.1f} ms over {runs} runs")
med = lambda name, k: statistics.median(s[k] for s in times[name])
for other in ("lame", "lame -q 4"):
    print(f"speed ratio ({other} time / lame_enc.so time): wall {med(other, 0) / med('lame_enc.so', 0):.2f}x,"
          f" CPU {med(other, 1) / med('lame_enc.so', 1):.2f}x")
print("goal: lame_enc.so at >= 0.90x the speed of lame with the same options (lame's default is -q 3,"
      " lame_enc.so runs the engine's preset 4)")
sys.exit(0 if med("lame", 1) / med("lame_enc.so", 1) >= 0.9 else 1)
PY
echo "MP3 sizes: lame_enc.so $(stat -c %s "$work/ours.mp3") bytes, lame $(stat -c %s "$work/lame.mp3") bytes"
