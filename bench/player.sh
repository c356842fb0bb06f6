#!/usr/bin/env bash
# Benchmark of the movie player under Xvfb (bench/player.py): the first movie
# call after process start and the round trip of one movie call with a reply,
# each the median of RUNS runs; then the demo course's boot movie standing
# still: CPU (cores) and PSS of all the player's processes, in the player's
# configuration and, alternating in the same run, in the anchor: the same
# page with Ruffle's own renderer choice, GL compositing and the system's
# fonts for device text and the JavaScript engine's own garbage collection
# sizing (the configuration before the choice was measured);
# and the player's page with Ruffle's other renderers, painted on the CPU as
# the player is: webgl (draws no filters either) and Ruffle's own choice,
# wgpu on WebGL (the one that draws filters: drop shadow, blur, glow).
# Builds pelmo-player-host optimised.
# Usage: bench/player.sh [runs, default 10] [idle runs, default 5]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-10}"
idle_runs="${2:-5}"
build="${PELMO_BENCH_PLAYER_BUILD:-$root/build/bench-player}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMO_BUILD_TESTS=ON \
    -DPELMO_BUILD_BENCH=OFF > /dev/null
cmake --build "$build" --target pelmo-player-host pelmo_player_files pelmo_demo_course > /dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 "$root/tools/swfgen/swfgen.py" "$root/bench/movies/first_call.py" -o "$work/first_call.swf"
python3 "$root/tools/swfgen/swfgen.py" "$root/bench/movies/round_trip.py" -o "$work/round_trip.swf"

# The anchor: a copy of the host beside a copy of the page whose
# configuration is changed back.
mkdir -p "$work/anchor/bin"
cp "$build/bin/pelmo-player-host" "$work/anchor/bin/"
cp -rL "$build/share/pelmo/player" "$work/anchor/bin/player"
python3 - "$work/anchor/bin/player/player.js" <<'PY'
import sys
path = sys.argv[1]
page = open(path, encoding="utf-8").read()
mark = "window.RufflePlayer = window.RufflePlayer || {};"
assert mark in page, "player.js changed: update the anchor in bench/player.sh"
anchor = ('delete playerConfig.preferredRenderer;\n'
          'Object.assign(playerConfig, {deviceFontRenderer: "canvas", fontSources: [], '
          'defaultFonts: {}});\n')
open(path, "w", encoding="utf-8").write(page.replace(mark, anchor + mark))
PY

# A copy of the player's page with another renderer: page NAME RENDERER
# (RENDERER "" leaves the choice to Ruffle).
page() {
    mkdir -p "$work/$1/bin"
    cp "$build/bin/pelmo-player-host" "$work/$1/bin/"
    cp -rL "$build/share/pelmo/player" "$work/$1/bin/player"
    python3 - "$work/$1/bin/player/player.js" "$2" <<'PY'
import sys
path, renderer = sys.argv[1], sys.argv[2]
page = open(path, encoding="utf-8").read()
mark = 'preferredRenderer: "canvas",'
assert mark in page, "player.js changed: update page() in bench/player.sh"
choice = 'preferredRenderer: "%s",' % renderer if renderer else ""
open(path, "w", encoding="utf-8").write(page.replace(mark, choice))
PY
}
page webgl webgl
page wgpu ""

"$root/tests/support/with-xvfb" python3 "$root/bench/player.py" \
    "$build/bin/pelmo-player-host" "$work" "$runs" \
    "$work/anchor/bin/pelmo-player-host" "$build/demo/site" "$idle_runs" \
    "Ruffle's webgl renderer=$work/webgl/bin/pelmo-player-host" \
    "Ruffle's choice (wgpu, draws filters)=$work/wgpu/bin/pelmo-player-host"
