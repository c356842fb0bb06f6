#!/usr/bin/env bash
# Benchmark of the local content server against nginx on the same folder:
#  (a) one keep-alive connection ("Connection: Keep-Alive"), a 16 KiB file;
#      with the floor of this machine's loopback beside it: a peer that only
#      reads the request and writes a prebuilt response (bench_kept_floor)
#  (b) 16 connections, a 256 KiB file
#  (b') the same without the marker: a new connection per request here, while
#       nginx keeps its HTTP/1.1 connections
#  (b'') the same with "Connection: close", so that nginx too makes a new
#       connection per request
#  (c) peak RSS of each server while 4 clients download a 100 MiB file
#  (d) the same-user check's cost per connection, against the connection
#  (e) a sweep of kept connections: 1, 4, 16 and 64 of them, for 1 KiB,
#      16 KiB, 1 MiB and 100 MiB (PELMO_BENCH_SWEEP=0 leaves it out); at 64
#      connections of 1 KiB and 16 KiB with the floor beside it, one thread
#      per connection as here (the floor of that design)
# nginx runs as its users tune it, and once more with reuseport as a second
# anchor beside it in every round.
# Usage: bench/server.sh [seconds per run, default 10] [rounds, default 3]
# Builds pelmo-serve optimised (build/bench) and needs nginx, wrk and curl.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-10}"
rounds="${2:-3}"
bench_targets=(pelmo-serve bench_peer_owner bench_kept_floor)
source "$root/bench/server-env.sh"

mkdir -p "$work/www"
chmod 755 "$work" # nginx workers run as another user when started by root
head -c 1024 /dev/urandom > "$work/www/f1k.bin"
head -c $((16 * 1024)) /dev/urandom > "$work/www/f16k.bin"
head -c $((1024 * 1024)) /dev/urandom > "$work/www/f1m.bin"
head -c $((256 * 1024)) /dev/urandom > "$work/www/f256k.bin"
head -c $((100 * 1024 * 1024)) /dev/urandom > "$work/www/f100m.bin"

start_pelmo() {
    PELMO_LOG_DIR="$work/log" "$build/bin/pelmo-serve" --root "$work/www" \
        --content-url "http://127.0.0.1:$nginx_port/" --port 0 > "$work/serve.out" &
    pelmo_pid=$!
    pids+=("$pelmo_pid")
    pelmo_port="$(port_from "$work/serve.out")"
}

# wrk's figures as "requests/s MB/s"
run_wrk() {
    local threads="$1" connections="$2" url="$3"
    shift 3
    wrk -t"$threads" -c"$connections" -d"${seconds}s" "$@" "$url" > "$work/wrk.out"
    awk '
        /^Requests\/sec:/ { rps = $2 }
        /^Transfer\/sec:/ {
            v = $2; unit = v; gsub(/[0-9.]/, "", unit); gsub(/[A-Za-z]/, "", v)
            if (unit == "KB") v /= 1024; else if (unit == "GB") v *= 1024; else if (unit == "B") v /= 1048576
            mbs = v
        }
        /Non-2xx|Socket errors/ { print "  wrk: " $0 > "/dev/stderr" }
        END { printf "%.0f %.1f\n", rps, mbs }' "$work/wrk.out"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# Peak resident memory (kB) of a process and its children.
peak_rss() {
    local total=0 pid
    for pid in "$@" $(pgrep -P "$1" || true); do
        local hwm
        hwm="$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)"
        total=$((total + ${hwm:-0}))
    done
    echo "$total"
}

# A floor peer answering every request with FILE, its port in VAR:
# start_floor FILE VAR.
start_floor() {
    "$build/bin/bench_kept_floor" "$work/www/$1" > "$work/floor-$1.out" &
    pids+=("$!")
    printf -v "$2" '%s' "$(port_from "$work/floor-$1.out")"
}

start_nginx nginx
start_nginx reuse reuseport
start_pelmo
# The floor of a thread per connection: for (a), and for the sweep's 64
# connections of small files, where nginx leads.
start_floor f16k.bin floor_16k_port
start_floor f1k.bin floor_1k_port
keep=(-H "Connection: Keep-Alive")

# Median of a list of "req/s MB/s" lines, by req/s.
median() { sort -n | awk '{ line[NR] = $0 } END { print line[int((NR + 1) / 2)] }'; }

# The lowest and highest of a list of ratios, as "lo-hi".
spread_of() { sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo "-" hi }'; }

# Runs pelmo-serve, nginx and nginx with reuseport alternately (with
# floor=PORT the floor peer there too, after them), rounds times each, and prints the
# medians, the ratio of the medians and the spread of the ratios of the
# rounds (each round's pelmo-serve run against the anchors' runs next to it).
compare() {
    local name="$1" threads="$2" connections="$3" path="$4" i
    shift 4
    local pelmo_runs="" nginx_runs="" reuse_runs="" floor_runs="" ratios="" reuse_ratios=""
    local floor_ratios="" share="" p n r f
    for i in $(seq "$rounds"); do
        p="$(run_wrk "$threads" "$connections" "http://127.0.0.1:$pelmo_port/$path" "$@")"
        n="$(run_wrk "$threads" "$connections" "http://127.0.0.1:$nginx_port/$path" "$@")"
        r="$(run_wrk "$threads" "$connections" "http://127.0.0.1:$reuse_port/$path" "$@")"
        pelmo_runs+="$p"$'\n'
        nginx_runs+="$n"$'\n'
        reuse_runs+="$r"$'\n'
        ratios+="$(ratio "${p%% *}" "${n%% *}")"$'\n'
        reuse_ratios+="$(ratio "${p%% *}" "${r%% *}")"$'\n'
        if [ -n "${floor:-}" ]; then
            f="$(run_wrk "$threads" "$connections" "http://127.0.0.1:$floor/$path" "$@")"
            floor_runs+="$f"$'\n'
            floor_ratios+="$(ratio "${f%% *}" "${n%% *}")"$'\n'
            share+="$(ratio "${p%% *}" "${f%% *}")"$'\n'
        fi
    done
    local p_rps p_mbs n_rps n_mbs r_rps r_mbs f_rps f_mbs
    read -r p_rps p_mbs <<< "$(printf '%s' "$pelmo_runs" | median)"
    read -r n_rps n_mbs <<< "$(printf '%s' "$nginx_runs" | median)"
    read -r r_rps r_mbs <<< "$(printf '%s' "$reuse_runs" | median)"
    printf "%-42s pelmo-serve %7s req/s %7s MB/s | nginx %7s req/s %7s MB/s | ratio %s (rounds %s)\n" \
        "$name" "$p_rps" "$p_mbs" "$n_rps" "$n_mbs" "$(ratio "$p_rps" "$n_rps")" \
        "$(printf '%s' "$ratios" | spread_of)"
    printf "%-42s                                     | nginx reuseport %7s req/s %7s MB/s | ratio %s (rounds %s)\n" \
        "" "$r_rps" "$r_mbs" "$(ratio "$p_rps" "$r_rps")" "$(printf '%s' "$reuse_ratios" | spread_of)"
    [ -n "${floor:-}" ] || return 0
    read -r f_rps f_mbs <<< "$(printf '%s' "$floor_runs" | median)"
    printf "%-42s floor peer  %7s req/s %7s MB/s | floor/nginx %s (rounds %s) | pelmo-serve/floor %s (rounds %s)\n" \
        "    the same, its floor" "$f_rps" "$f_mbs" "$(ratio "$f_rps" "$n_rps")" \
        "$(printf '%s' "$floor_ratios" | spread_of)" "$(ratio "$p_rps" "$f_rps")" \
        "$(printf '%s' "$share" | spread_of)"
}

echo "wrk, median of $rounds alternating runs of ${seconds}s, $(nproc) CPUs"
floor="$floor_16k_port" compare "(a) 1 keep-alive connection, 16 KiB" 1 1 f16k.bin "${keep[@]}"
compare "(b) 16 connections, 256 KiB (Keep-Alive)" 16 16 f256k.bin "${keep[@]}"
compare "(b') 16 connections, 256 KiB, no marker" 16 16 f256k.bin
compare "(b'') the same, Connection: close" 16 16 f256k.bin -H "Connection: close"
# The sweep: kept connections (the marker) over sizes and counts; one wrk
# thread per connection up to 8.
if [ "${PELMO_BENCH_SWEEP:-1}" = 1 ]; then
    for size in 1k 16k 1m 100m; do
        for connections in 1 4 16 64; do
            threads=$((connections < 8 ? connections : 8))
            floor_port=""
            if [ "$connections" = 64 ] && [ "$size" = 1k ]; then floor_port="$floor_1k_port"; fi
            if [ "$connections" = 64 ] && [ "$size" = 16k ]; then floor_port="$floor_16k_port"; fi
            floor="$floor_port" compare "(e) $connections connections, $size (Keep-Alive)" \
                "$threads" "$connections" "f$size.bin" "${keep[@]}"
        done
    done
fi

# (c) on fresh processes, so that each peak belongs to this load alone.
kill "$pelmo_pid" "$nginx_pid" "$reuse_pid"
wait "$pelmo_pid" "$nginx_pid" "$reuse_pid" 2>/dev/null || true
start_nginx nginx
start_pelmo
download_four() {
    local port="$1" clients=() i
    for i in 1 2 3 4; do
        curl -s -o /dev/null "http://127.0.0.1:$port/f100m.bin" &
        clients+=($!)
    done
    wait "${clients[@]}"
}
download_four "$pelmo_port"
pelmo_peak="$(peak_rss "$pelmo_pid")"
download_four "$nginx_port"
nginx_peak="$(peak_rss "$nginx_pid")"
printf "(c) peak RSS, 4 clients x 100 MiB at once: pelmo-serve %d MiB, nginx (master + workers) %d MiB" \
    $((pelmo_peak / 1024)) $((nginx_peak / 1024))
if [ "$pelmo_peak" -le $((nginx_peak + 32 * 1024)) ]; then
    echo " (within nginx + 32 MiB)"
else
    echo " (above nginx + 32 MiB)"
fi

# (d) a figure, not a goal: the peer's owner is looked up at every accept.
echo "(d) $("$build/bin/bench_peer_owner" 20000)"
