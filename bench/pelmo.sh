#!/usr/bin/env bash
# pelmo under Xvfb with the real player and a python3 content site: launch to
# the boot movie's first movie call (goal: median at most 1.5 s) and, with a
# PulseAudio null-sink microphone, RecStop to test.wav and test.mp3 complete
# (goal: median at most 150 ms), each over PELMO_BENCH_RUNS runs (default 10).
# Builds an optimised tree (PELMO_BENCH_BUILD, default build/bench; at most
# PELMO_BENCH_JOBS jobs, default all cores); exits 1 when a goal is missed.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/build.sh"
runs="${PELMO_BENCH_RUNS:-10}"

bench_build pelmo pelmo-record lame_enc
export PELMO_BIN="$build/bin"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 "$root/tools/swfgen/swfgen.py" "$root/tests/pelmo/remote.py" -o "$work/pelmoboot.swf"

echo "== launch to the first movie call, $runs runs"
# With a sound server, as on a pupil's desktop: the movie sound is on.
"$root/tests/support/with-sound" pulse "$root/tests/support/with-xvfb" \
    python3 "$root/bench/pelmo.py" "$work/pelmoboot.swf" launch "$runs" >"$work/launch.txt"
echo "runs (ms): $(head -n 1 "$work/launch.txt")"
launch="$(tail -n 1 "$work/launch.txt")"
echo "median: $launch ms (goal <= 1500 ms)"

echo "== RecStop to both files complete, $runs recordings"
"$root/tests/support/with-sound" pulse "$root/tests/support/with-xvfb" \
    python3 "$root/bench/pelmo.py" "$work/pelmoboot.swf" stop "$runs" >"$work/stop.txt"
echo "runs (ms): $(head -n 1 "$work/stop.txt")"
stop="$(tail -n 1 "$work/stop.txt")"
echo "median: $stop ms (goal <= 150 ms)"

status=0
[ "$launch" -le 1500 ] || { echo "launch goal missed" >&2; status=1; }
[ "$stop" -le 150 ] || { echo "stop goal missed" >&2; status=1; }
exit "$status"
