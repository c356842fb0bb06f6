#!/usr/bin/env bash
# Memory over a lesson (bench/lesson_soak.py): the real client under Xvfb
# with a PulseAudio null-sink microphone and a real upload receiver, in
# cycles of record, stop, upload and two layout changes for MINUTES minutes;
# prints the PSS of all its processes every SAMPLE seconds, then the first,
# highest and last figure. Goal: at most 300 MiB and steady.
# Builds an optimised client (PELMO_BENCH_BUILD, default build/bench).
# Usage: bench/lesson-soak.sh [minutes, default 40] [sample seconds, default 60]
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/build.sh"
minutes="${1:-40}"
sample="${2:-60}"

bench_build pelmo lame_enc
export PELMO_BIN="$build/bin"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 "$root/tools/swfgen/swfgen.py" "$root/tests/pelmo/remote.py" -o "$work/pelmoboot.swf"

"$root/tests/support/with-sound" pulse "$root/tests/support/with-xvfb" \
    python3 "$root/bench/lesson_soak.py" "$work/pelmoboot.swf" "$((minutes * 60))" "$sample"
