#!/usr/bin/env bash
# Steadiness of the player's start on a loaded machine (bench/player_soak.py):
# STARTS starts of pelmo-player-host with a movie that calls the client once,
# while BUSY processes spin; counts restarts of the page ("player restart" in
# the trace), starts without the first movie call, and calls repeated.
# Goal: none in 300 starts. Builds pelmo-player-host optimised.
# Usage: bench/player-soak.sh [starts, default 300] [busy processes, default 12]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
starts="${1:-300}"
busy="${2:-12}"
build="${PELMO_BENCH_PLAYER_BUILD:-$root/build/bench-player}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMO_BUILD_TESTS=ON \
    -DPELMO_BUILD_BENCH=OFF > /dev/null
cmake --build "$build" --target pelmo-player-host pelmo_player_files > /dev/null

work="$(mktemp -d)"
spinners=()
cleanup() {
    for pid in "${spinners[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
python3 "$root/tools/swfgen/swfgen.py" "$root/bench/movies/first_call.py" -o "$work/first_call.swf"
for _ in $(seq "$busy"); do
    sh -c 'while :; do :; done' &
    spinners+=("$!")
done
"$root/tests/support/with-xvfb" python3 "$root/bench/player_soak.py" \
    "$build/bin/pelmo-player-host" "$work" "$starts"
