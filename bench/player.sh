#!/usr/bin/env bash
# Benchmark of the movie player under Xvfb: the first movie call after
# process start and the round trip of one movie call with a reply, each the
# median of 10 runs (bench/player.py). Builds pelmo-player-host optimised.
# Usage: bench/player.sh [runs, default 10]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-10}"
build="${PELMO_BENCH_PLAYER_BUILD:-$root/build/bench-player}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMO_BUILD_TESTS=ON \
    -DPELMO_BUILD_BENCH=OFF > /dev/null
cmake --build "$build" --target pelmo-player-host pelmo_player_files > /dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 "$root/tools/swfgen/swfgen.py" "$root/bench/movies/first_call.py" -o "$work/first_call.swf"
python3 "$root/tools/swfgen/swfgen.py" "$root/bench/movies/round_trip.py" -o "$work/round_trip.swf"

"$root/tests/support/with-xvfb" python3 "$root/bench/player.py" \
    "$build/bin/pelmo-player-host" "$work" "$runs"
