#!/usr/bin/env bash
# The pupil's request latency on the local server while another local user
# (nobody) floods it from FLOODERS processes with connections it resets at
# once (SO_LINGER 0), against the same requests on the quiet server: each
# round takes REQUESTS GETs of a 16 KiB file, one after another, each on a
# new connection, quiet, then flooded, then with the same flood aimed at
# another listener (a sink that accepts and closes): what the flood costs the
# machine without touching the server. Goal: the flooded p99 within 2x of
# the quiet p99 (the median of the rounds' ratios); exits 1 when missed.
# Usage: bench/reset-flood.sh [ROUNDS, default 5] [REQUESTS, default 2000] [FLOODERS, default 8]
# Needs root (setpriv to nobody); run it under flock /tmp/pelmo-bench.lock.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rounds="${1:-5}"
requests="${2:-2000}"
flooders="${3:-8}"
bench_targets=(pelmo-serve bench_reset_flood)
source "$root/bench/server-env.sh"

tool="$build/bin/bench_reset_flood"
mkdir -p "$work/www"
head -c $((16 * 1024)) /dev/urandom > "$work/www/f16k.bin"
PELMO_LOG_DIR="$work/log" "$build/bin/pelmo-serve" --root "$work/www" --port 0 > "$work/serve.out" &
pids+=("$!")
port="$(port_from "$work/serve.out")"
"$tool" sink > "$work/sink.out" &
pids+=("$!")
sink_port="$(port_from "$work/sink.out")"

load() { cut -d' ' -f1 /proc/loadavg; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
spread() { sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo "-" hi }'; }

# "p50 p99 max failed resets/s" of the pupil's requests while the flood
# reaches target.
flooded() {
    local target="$1" flood_pids=() _
    for _ in $(seq "$flooders"); do
        setpriv --reuid=65534 --regid=65534 --clear-groups "$tool" flood "$target" \
            >> "$work/flood.out" &
        flood_pids+=("$!")
        pids+=("$!")
    done
    sleep 0.5
    local figures
    figures="$("$tool" requests "$port" "$requests" /f16k.bin)"
    kill -TERM "${flood_pids[@]}"
    wait "${flood_pids[@]}" 2>/dev/null || true
    echo "$figures $(awk '{ made += $1; if ($2 > s) s = $2 } END { printf "%.0f", (s > 0 ? made / s : 0) }' "$work/flood.out")"
    : > "$work/flood.out"
}

echo "reset flood: $rounds rounds of $requests requests (new connection each, 2 ms apart), $flooders flooding processes as nobody, $(nproc) CPUs"
quiet_p99s="" flood_p99s="" sink_p99s="" ratios=""
for round in $(seq "$rounds"); do
    load_start="$(load)"
    read -r q50 q99 qmax qfailed <<< "$("$tool" requests "$port" "$requests" /f16k.bin)"
    read -r f50 f99 fmax ffailed frate <<< "$(flooded "$port")"
    read -r s50 s99 smax sfailed srate <<< "$(flooded "$sink_port")"
    printf "round %d (load %s -> %s), ms: quiet p50 %s p99 %s max %s (%s failed) | flooded, %s resets/s: p50 %s p99 %s max %s (%s failed) | flood at the sink, %s/s: p50 %s p99 %s max %s | flooded/quiet p99 %s\n" \
        "$round" "$load_start" "$(load)" "$q50" "$q99" "$qmax" "$qfailed" "$frate" "$f50" "$f99" \
        "$fmax" "$ffailed" "$srate" "$s50" "$s99" "$smax" "$(ratio "$f99" "$q99")"
    quiet_p99s+="$q99"$'\n'
    flood_p99s+="$f99"$'\n'
    sink_p99s+="$s99"$'\n'
    ratios+="$(ratio "$f99" "$q99")"$'\n'
done
ratio_median="$(printf '%s' "$ratios" | median)"
echo "p99 quiet: median $(printf '%s' "$quiet_p99s" | median) ms (rounds $(printf '%s' "$quiet_p99s" | spread))"
echo "p99 flooded: median $(printf '%s' "$flood_p99s" | median) ms (rounds $(printf '%s' "$flood_p99s" | spread))"
echo "p99 with the flood at the sink: median $(printf '%s' "$sink_p99s" | median) ms (rounds $(printf '%s' "$sink_p99s" | spread))"
echo "flooded/quiet p99: median $ratio_median (rounds $(printf '%s' "$ratios" | spread)), goal <= 2"
awk -v r="$ratio_median" 'BEGIN { exit !(r <= 2) }' || { echo "goal missed" >&2; exit 1; }
