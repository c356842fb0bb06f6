#!/usr/bin/env bash
# A real recording uploaded the moment it is stopped: the client's engine on a
# private PulseAudio daemon's null-sink microphone while espeak-ng speaks into
# it, and the real receiver.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
: "${PELMO_BIN:?PELMO_BIN must name the program folder of the build}"
source "$here/../../audio/scripts/pulse-env.sh"
# libpulse and ALSA's plugins run uninstrumented threads of their own.
export TSAN_OPTIONS="${TSAN_OPTIONS:-}:ignore_noninstrumented_modules=1"
export PELMO_UNATTENDED=1

work="$(mktemp -d)"
cleanup() {
    [ -n "${speaker:-}" ] && kill "$speaker" 2>/dev/null || true
    pulse_stop
    rm -rf "$work"
}
trap cleanup EXIT

espeak-ng -w "$work/speech.wav" "Good morning. The little fox sings a song in the forest."
pulse_start || { echo "FAIL: no PulseAudio daemon" >&2; exit 1; }
pactl set-source-volume @DEFAULT_SOURCE@ 100%

(sleep 0.2 && paplay --device=mic "$work/speech.wav") &
speaker=$!
status=0
"$PELMO_BIN/upload_record_checks" >"$work/checks.out" 2>&1 || status=$?
grep -vi 'jack\|server socket\|request channel' "$work/checks.out" || true
wait "$speaker" 2>/dev/null || true
speaker=
exit "$status"
