#!/usr/bin/env bash
# Recording upload benchmark: a 5 MiB upload through pelmo-upload versus
# curl -F of the same file, against the test receiver. Builds an optimised
# tree first (PELMO_BENCH_BUILD, default build/bench); extra arguments go to
# bench/upload.py (--runs N, --mib M).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${PELMO_BENCH_BUILD:-$root/build/bench}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DPELMO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target pelmo-upload >/dev/null
exec /usr/bin/python3 "$root/bench/upload.py" --bin "$build/bin" "$@"
