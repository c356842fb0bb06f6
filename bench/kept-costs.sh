#!/usr/bin/env bash
# What one kept request costs at 64 connections, per request: context
# switches, migrations, system calls and CPU of the server's processes
# (perf stat over 2 s of a 4 s wrk run, 8 threads, 64 connections with the
# marker), for pelmo-serve, nginx tuned as in bench/server.sh and the floor
# of a thread per connection (bench_kept_floor), 1 KiB and 16 KiB, in
# alternating rounds.
# Usage: bench/kept-costs.sh [rounds, default 2]
# Builds pelmo-serve optimised (build/bench) and needs nginx, wrk and perf
# (system-wide counters: root, or perf_event_paranoid <= 0).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rounds="${1:-2}"
bench_targets=(pelmo-serve bench_kept_floor)
source "$root/bench/server-env.sh"
mkdir -p "$work/www"
chmod 755 "$work" # nginx workers run as another user when started by root
head -c 1024 /dev/urandom > "$work/www/f1k.bin"
head -c $((16 * 1024)) /dev/urandom > "$work/www/f16k.bin"
start_nginx nginx
PELMO_LOG_DIR="$work/log" "$build/bin/pelmo-serve" --root "$work/www" --port 0 > "$work/serve.out" &
pelmo_pid=$!
pids+=("$pelmo_pid")
pelmo_port="$(port_from "$work/serve.out")"
for size in 1k 16k; do
    "$build/bin/bench_kept_floor" "$work/www/f$size.bin" > "$work/floor$size.out" &
    pids+=("$!")
    printf -v "floor_${size}_pid" '%s' "$!"
    printf -v "floor_${size}_port" '%s' "$(port_from "$work/floor$size.out")"
done
nginx_pids="$nginx_pid,$(pgrep -P "$nginx_pid" | paste -sd,)"
echo "wrk -t8 -c64, $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"
measure() {
    local name="$1" port="$2" pidlist="$3" file="$4"
    wrk -t8 -c64 -d4s -H "Connection: Keep-Alive" "http://127.0.0.1:$port/$file" > "$work/wrk.out" &
    local wrk_pid=$!
    sleep 1
    perf stat -x, -e context-switches,cpu-migrations,task-clock,raw_syscalls:sys_enter -p "$pidlist" -- sleep 2 2> "$work/perf.out" || true
    wait "$wrk_pid"
    local rps
    rps="$(awk '/^Requests\/sec:/ { print $2 }' "$work/wrk.out")"
    awk -F, -v rps="$rps" -v name="$name" '
        { v[$3] = $1 }
        END {
            n = rps * 2
            printf "%-18s %8.0f req/s | per request: context switches %.2f, migrations %.3f, system calls %.2f, CPU %.1f us\n",
                name, rps, v["context-switches"] / n, v["cpu-migrations"] / n,
                v["raw_syscalls:sys_enter"] / n, v["task-clock"] * 1000 / n
        }' "$work/perf.out"
}
for _ in $(seq "$rounds"); do
    for size in 1k 16k; do
        floor_port="floor_${size}_port"
        floor_pid="floor_${size}_pid"
        measure "pelmo-serve $size" "$pelmo_port" "$pelmo_pid" "f$size.bin"
        measure "nginx $size" "$nginx_port" "$nginx_pids" "f$size.bin"
        measure "floor $size" "${!floor_port}" "${!floor_pid}" "f$size.bin"
    done
done
echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
