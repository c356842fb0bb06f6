#!/usr/bin/env bash
# Recording upload benchmark: a 5 MiB upload through pelmo-upload versus
# curl -F of the same file, against the test receiver. Builds an optimised
# tree first (PELMO_BENCH_BUILD, default build/bench); extra arguments go to
# bench/upload.py (--runs N, --mib M).
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/build.sh"

bench_build pelmo-upload
exec /usr/bin/python3 "$root/bench/upload.py" --bin "$build/bin" "$@"
