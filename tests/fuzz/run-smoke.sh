#!/usr/bin/env bash
# One short fuzz run on the committed seeds: run-smoke.sh TARGET SCRATCH CORPUS [libFuzzer options...]
# Fails when the target crashes, leaks or times out on any input it reaches.
set -euo pipefail
target="$1" scratch="$2" corpus="$3"
shift 3
rm -rf "$scratch"
mkdir -p "$scratch/corpus" "$scratch/artifacts"
"$target" "$@" -artifact_prefix="$scratch/artifacts/" "$scratch/corpus" "$corpus"
