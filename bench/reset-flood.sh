#!/usr/bin/env bash
# The pupil's request latency on the local server while another local user
# (nobody) floods it from FLOODERS processes with connections it resets at
# once (SO_LINGER 0), against the same requests on the quiet server; and the
# same on nginx on the same folder, the anchor: a server that checks no
# owner, under the same flood, once with one listening socket and once with
# reuseport (one per worker, drained on every CPU). A flood as fast as it
# goes is as strong as the server's accepting lets it be, so each server
# also meets a flood paced at RATE connections a second per process. Each
# round takes REQUESTS GETs of a 16 KiB file, one after another (2 ms
# apart), each on a new connection: pelmo-serve quiet, flooded, flooded at
# the pace, then each nginx the same. Goal: pelmo-serve's flooded p99
# within 2x of its quiet p99 (the median of the rounds' ratios); exits 1
# when missed. PELMO_BENCH_SERVE measures another pelmo-serve (an older
# build).
# Usage: bench/reset-flood.sh [ROUNDS, default 5] [REQUESTS, default 2000] [FLOODERS, default 8] [RATE, default 4000]
# Needs root (setpriv to nobody), nginx; run it under flock /tmp/pelmo-bench.lock.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rounds="${1:-5}"
requests="${2:-2000}"
flooders="${3:-8}"
rate="${4:-4000}"
bench_targets=(pelmo-serve bench_reset_flood)
source "$root/bench/server-env.sh"

tool="$build/bin/bench_reset_flood"
mkdir -p "$work/www" "$work/nginx/logs"
chmod 755 "$work" # nginx workers run as another user when started by root
head -c $((16 * 1024)) /dev/urandom > "$work/www/f16k.bin"
PELMO_LOG_DIR="$work/log" "${PELMO_BENCH_SERVE:-$build/bin/pelmo-serve}" --root "$work/www" \
    --port 0 > "$work/serve.out" &
pids+=("$!")
pelmo_port="$(port_from "$work/serve.out")"
start_nginx
start_nginx reuse reuseport

load() { cut -d' ' -f1 /proc/loadavg; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
spread() { sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo "-" hi }'; }

# "p50 p99 max failed" of the requests to port, with "resets/s" after them
# when flooded.
quiet() { "$tool" requests "$1" "$requests" /f16k.bin; }
flooded() {
    local port="$1" pace="${2:-}" flood_pids=() figures _
    for _ in $(seq "$flooders"); do
        setpriv --reuid=65534 --regid=65534 --clear-groups "$tool" flood "$port" $pace \
            >> "$work/flood.out" &
        flood_pids+=("$!")
        pids+=("$!")
    done
    sleep 0.5
    figures="$(quiet "$port")"
    kill -TERM "${flood_pids[@]}"
    wait "${flood_pids[@]}" 2>/dev/null || true
    echo "$figures $(awk '{ made += $1; if ($2 > s) s = $2 } END { printf "%.0f", (s > 0 ? made / s : 0) }' "$work/flood.out")"
    : > "$work/flood.out"
}

echo "reset flood: $rounds rounds of $requests requests (new connection each, 2 ms apart), $flooders flooding processes as nobody (paced: $rate/s each), $(nproc) CPUs; ms"
declare -A p99s
ratios=""
names=(pelmo_quiet pelmo_flooded pelmo_paced nginx_quiet nginx_flooded nginx_paced
    reuseport_quiet reuseport_flooded reuseport_paced)
for round in $(seq "$rounds"); do
    load_start="$(load)"
    line=""
    for server in pelmo nginx reuseport; do
        port="$pelmo_port"
        [ "$server" = nginx ] && port="$nginx_port"
        [ "$server" = reuseport ] && port="$reuse_port"
        read -r q50 q99 qmax qfailed <<< "$(quiet "$port")"
        read -r f50 f99 fmax ffailed frate <<< "$(flooded "$port")"
        read -r c50 c99 cmax cfailed crate <<< "$(flooded "$port" "$rate")"
        line+="$(printf " | %s quiet p50 %s p99 %s max %s; flooded (%s/s) p50 %s p99 %s max %s; paced (%s/s) p50 %s p99 %s max %s; failed %s/%s/%s" \
            "$server" "$q50" "$q99" "$qmax" "$frate" "$f50" "$f99" "$fmax" "$crate" "$c50" "$c99" \
            "$cmax" "$qfailed" "$ffailed" "$cfailed")"
        p99s[${server}_quiet]+="$q99"$'\n'
        p99s[${server}_flooded]+="$f99"$'\n'
        p99s[${server}_paced]+="$c99"$'\n'
        [ "$server" = pelmo ] && ratios+="$(ratio "$f99" "$q99")"$'\n'
    done
    echo "round $round (load $load_start -> $(load))$line"
done
for name in "${names[@]}"; do
    echo "p99 ${name/_/ }: median $(printf '%s' "${p99s[$name]}" | median) ms (rounds $(printf '%s' "${p99s[$name]}" | spread))"
done
ratio_median="$(printf '%s' "$ratios" | median)"
echo "pelmo-serve flooded/quiet p99: median $ratio_median (rounds $(printf '%s' "$ratios" | spread)), goal <= 2"
awk -v r="$ratio_median" 'BEGIN { exit !(r <= 2) }' || { echo "goal missed" >&2; exit 1; }
