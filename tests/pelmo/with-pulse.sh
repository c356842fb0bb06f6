#!/usr/bin/env bash
# Runs a command with the private PulseAudio daemon of the audio tests: a
# null sink "mic" whose monitor is the default source.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../audio/scripts/pulse-env.sh"
# libpulse and ALSA's plugins run threads of their own, uninstrumented.
export TSAN_OPTIONS="${TSAN_OPTIONS:-}:ignore_noninstrumented_modules=1"
trap pulse_stop EXIT
pulse_start || { echo "with-pulse: no PulseAudio daemon" >&2; exit 1; }
pactl set-source-volume @DEFAULT_SOURCE@ 100%
"$@"
