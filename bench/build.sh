# Sourced by the benchmarks that run an optimised build of the tree: sets
# root (the tree) and build (PELMO_BENCH_BUILD, default build/bench), and
# bench_build TARGET... builds those targets there (Release, without the
# tests; PELMO_BENCH_JOBS jobs, default all processors).
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${PELMO_BENCH_BUILD:-$root/build/bench}"

bench_build() {
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMO_BUILD_TESTS=OFF \
        -DPELMO_BUILD_BENCH=ON >/dev/null
    cmake --build "$build" -j "${PELMO_BENCH_JOBS:-$(nproc)}" --target "$@" >/dev/null
}
