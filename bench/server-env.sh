# Sourced by the server benchmarks: builds the optimised tree (build/bench,
# or PELMO_BENCH_BUILD) with the targets in bench_targets, makes $work
# (removed at exit, with every process whose PID is in pids stopped), and
# defines free_port and port_from. Needs root set to the source tree.
build="${PELMO_BENCH_BUILD:-$root/build/bench}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMO_BUILD_TESTS=OFF \
    -DPELMO_BUILD_BENCH=ON > /dev/null
cmake --build "$build" --target "${bench_targets[@]}" > /dev/null

work="$(mktemp -d)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# The port a server prints as "port N" once it listens.
port_from() {
    for _ in $(seq 100); do
        grep -q '^port ' "$1" 2>/dev/null && break
        sleep 0.05
    done
    sed -n 's/^port \([0-9]*\)$/\1/p' "$1"
}
