#!/usr/bin/env bash
# Renews updater/artwork/splash-screenshot.png, the splash as the school IT page shows
# it: pelmoupdate on a private Xvfb display while its check waits for a content
# site that never answers. Usage: updater/artwork/screenshot.sh [BUILD_DIR]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build/release}"
out="$root/updater/artwork/splash-screenshot.png"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The updater writes into its own folder: run a copy beside a stand-in client.
mkdir -p "$work/bin"
cp "$build/bin/pelmoupdate" "$work/bin/"
printf '#!/bin/sh\n' > "$work/bin/pelmo"
chmod 755 "$work/bin/pelmo"
mkdir -p "$work/appdata/pelmodata/sz"
printf '<Client><FilePELMO>1005</FilePELMO></Client>\n' > "$work/appdata/pelmodata/sz/pelmocfg1.xml"

APPDATA="$work/appdata" PELMO_UNATTENDED=1 WORK="$work" OUT="$out" \
    "$root/tests/support/with-xvfb" bash -c '
    set -euo pipefail
    # A site that takes the connection and never answers keeps the check waiting.
    coproc SITE { exec python3 -c "import socket,time
s=socket.socket(); s.bind((\"127.0.0.1\",0)); s.listen(8)
print(s.getsockname()[1], flush=True); time.sleep(60)"; }
    read -r port <&"${SITE[0]}"
    "$WORK/bin/pelmoupdate" --content-url "http://127.0.0.1:$port/" &
    updater=$!
    id="$(xdotool search --sync --onlyvisible --name "^pelmoupdate$" | head -1)"
    eval "$(xdotool getwindowgeometry --shell "$id")"
    xdotool mousemove --window "$id" 200 120
    sleep 1.3
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$OUT"
    kill "$updater" "$SITE_PID"
    wait || true'
echo "wrote $out"
