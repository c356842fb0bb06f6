#!/usr/bin/env bash
# What the player's page costs in memory against the page of another
# checkout (default: main), both with this build's host, alternating
# (bench/player_memory.py): the fonts movie standing still, PSS per process.
# Builds pelmo-player-host optimised.
# Usage: bench/player-memory.sh [RUNS, default 6] [GIT-REF, default main]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-6}"
ref="${2:-main}"
build="${PELMO_BENCH_PLAYER_BUILD:-$root/build/bench-player}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMO_BUILD_TESTS=ON \
    -DPELMO_BUILD_BENCH=OFF > /dev/null
cmake --build "$build" --target pelmo-player-host pelmo_player_files > /dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 "$root/tools/swfgen/swfgen.py" "$root/tests/player/movies/fonts.py" -o "$work/fonts.swf"

# This build's host beside each page: this checkout's, and the other's page
# files over a copy of this one's Ruffle.
mkdir -p "$work/this/bin" "$work/other/bin"
cp "$build/bin/pelmo-player-host" "$work/this/bin/"
cp -r "$build/share/pelmo/player" "$work/this/bin/player"
cp "$build/bin/pelmo-player-host" "$work/other/bin/"
cp -r "$build/share/pelmo/player" "$work/other/bin/player"
rm -f "$work/other/bin/player/"*.html "$work/other/bin/player/"*.js
mkdir "$work/page"
git -C "$root" archive "$ref" resources/player | tar -x -C "$work/page"
cp "$work/page/resources/player/"* "$work/other/bin/player/"
for font in $(git -C "$root" show "$ref:platform/webkit/CMakeLists.txt" |
    sed -n 's,^set(PELMO_PLAYER_FONTS\? \(/[^ ]*\).*,\1,p'); do
    ln -sf "$font" "$work/other/bin/player/fonts/$(basename "$font")"
done

"$root/tests/support/with-xvfb" python3 "$root/bench/player_memory.py" \
    "$work/this/bin/pelmo-player-host" "$work/other/bin/pelmo-player-host" "$work" fonts.swf "$runs"
